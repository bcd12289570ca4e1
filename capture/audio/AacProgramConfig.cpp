#include "capture/audio/AacProgramConfig.h"

#include <cstring>

namespace {

constexpr int kElementIdBits = 3;
constexpr int kProgramConfigId = 5;
// Object type (5), rate index (4), channel configuration (4), frame length, core coder and
// extension flags.
constexpr int kConfigHeaderBits = 16;

class BitCursor {
 public:
  BitCursor(const uint8_t* data, int size) : data_(data), bits_(int64_t(size) * 8) {}

  // The next count bits, most significant first; sets the failure flag past the end.
  uint32_t Read(int count) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (position_ >= bits_) {
        failed_ = true;
        return 0;
      }
      value = (value << 1) | ((data_[position_ >> 3] >> (7 - (position_ & 7))) & 1);
      ++position_;
    }
    return value;
  }
  void Skip(int64_t count) {
    position_ += count;
    if (position_ > bits_) failed_ = true;
  }
  int64_t Position() const { return position_; }
  bool Failed() const { return failed_; }

 private:
  const uint8_t* data_;
  int64_t bits_;
  int64_t position_ = 0;
  bool failed_ = false;
};

class BitSink {
 public:
  void Write(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) Put((value >> i) & 1);
  }
  void Put(int bit) {
    if ((count_ & 7) == 0) bytes_.push_back(0);
    bytes_.back() |= uint8_t(bit << (7 - (count_ & 7)));
    ++count_;
  }
  void Align() { count_ = (count_ + 7) & ~int64_t(7); }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t count_ = 0;
};

}  // namespace

bool AacProgramConfig::Parse(const uint8_t* config, int size) {
  bits_.clear();
  BitCursor cursor(config, size);
  cursor.Read(5);
  cursor.Read(4);
  if (cursor.Read(4) != 0) return false;  // a standard layout needs no element
  cursor.Read(3);
  const int64_t start = cursor.Position();
  if (start != kConfigHeaderBits) return false;
  cursor.Read(4 + 2 + 4);  // element tag, object type, rate index
  const int front = int(cursor.Read(4));
  const int side = int(cursor.Read(4));
  const int back = int(cursor.Read(4));
  const int lfe = int(cursor.Read(2));
  const int associated = int(cursor.Read(3));
  const int couplings = int(cursor.Read(4));
  if (cursor.Read(1)) cursor.Read(4);  // mono mixdown
  if (cursor.Read(1)) cursor.Read(4);  // stereo mixdown
  if (cursor.Read(1)) cursor.Read(3);  // matrix mixdown
  cursor.Skip(5 * (front + side + back) + 4 * (lfe + associated) + 5 * couplings);
  if (cursor.Failed()) return false;
  const int64_t end = cursor.Position();
  BitCursor copy(config, size);
  copy.Skip(start);
  for (int64_t i = start; i < end; ++i) bits_.push_back(uint8_t(copy.Read(1)));
  return true;
}

int AacProgramConfig::Prefix(const uint8_t* frame, int frameBytes, uint8_t* output, int capacity) const {
  BitSink sink;
  sink.Write(kProgramConfigId, kElementIdBits);
  for (uint8_t bit : bits_) sink.Put(bit);
  // The element's byte alignment counts from the start of the raw data block.
  sink.Align();
  sink.Write(0, 8);  // no comment
  const std::vector<uint8_t>& head = sink.Bytes();
  const int total = int(head.size()) + frameBytes;
  if (total > capacity) return -1;
  std::memcpy(output, head.data(), head.size());
  std::memcpy(output + head.size(), frame, size_t(frameBytes));
  return total;
}
