#include <algorithm>
#include <cstring>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/LittleEndian.h"
#include "codec/coding/packets/Packetizer.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/sections/SectionWriter.h"
#include "framework/Logger.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "DSTR";
constexpr int kClearedHeaderEnd = 20;
constexpr int kMaxPieceId = 63;

// What the rebuild knows of one section id.
struct SectionProgress {
  int32_t position = -1;  // output offset of its length word; -1 before it starts
  int64_t expected = -1;  // bytes still to come
  int64_t total = -1;     // its data size; 0 for an inserted empty section
  int64_t copied = -1;
  bool received = false;  // started by a piece, not inserted empty
  bool byteCoded = false;
  bool cut = false;       // a piece of it was lost: later pieces are not taken (damaged rebuilds)
  int lastPacket = -2;    // the packet of its last piece taken

  bool Started() const { return position >= 0; }
};

// The record being rebuilt: every write bounded by the caller's capacity. A damaged rebuild keeps
// of each section only what arrived without a gap from its start, with its length word made to
// match, so that the record stays readable section by section.
class FrameRebuild {
 public:
  FrameRebuild(uint8_t* record, int32_t capacity, int type, bool damaged)
      : out_(record),
        capacity_(capacity),
        list_(SectionListOf(type)),
        motion_(type == kFrameP || type == kFrameR),
        damaged_(damaged) {
    sections_[kSectionHeader].position = kFrameLengthBytes;
    sections_[kSectionHeader].expected = 0;
    sections_[kSectionHeader].received = true;
  }

  int32_t Written() const { return written_; }
  bool Failed() const { return failed_; }
  int Errors() const { return errors_; }
  void CountError() { ++errors_; }

  void Append(const uint8_t* bytes, int64_t count) {
    if (failed_ || count > capacity_ - written_) {
      failed_ = true;
      return;
    }
    std::memcpy(out_ + written_, bytes, size_t(count));
    written_ += int32_t(count);
  }

  void Start(int32_t at) { written_ = at; }

  // Takes one piece of packet index packet (its descriptor at d, data behind it).
  void TakePiece(const uint8_t* d, int packet) {
    const int id = d[kPieceIdOffset];
    const uint32_t piece = GetLe16(d + kPieceBytesOffset);
    if (!sections_[id].Started()) StartSection(d);
    if (failed_ || id != current_) return;  // a piece of a section already passed
    SectionProgress& s = sections_[id];
    if (damaged_) {
      // A split section fills every packet between its first and its last piece, so a piece
      // that does not continue from the packet before follows a lost one.
      if (!(d[kPieceFlagsOffset] & kPieceFirst) && s.lastPacket != packet - 1) s.cut = true;
      s.lastPacket = packet;
      if (s.cut) return;
    }
    if (s.expected < piece) return;
    Append(d + kPieceDescriptorBytes, piece);
    s.expected -= piece;
    s.copied += piece;
  }

  // Damaged rebuilds, after the last packet: the section being written is closed and every
  // section of the list that never arrived becomes empty, unless the quantiser matrix ended the
  // frame. The record's length word then gives what was rebuilt.
  void FinishDamaged() {
    CloseCutSection();
    const SectionProgress& qmatrix = sections_[kSectionQmatrix];
    const bool endsAtQmatrix = qmatrix.received && qmatrix.copied > 0 &&
                               qmatrix.position + kLengthWordBytes < written_ &&
                               out_[qmatrix.position + kLengthWordBytes] == 0;
    while (!failed_ && !endsAtQmatrix && listPosition_ < list_.count) {
      const int id = list_.ids[listPosition_++];
      if (sections_[id].Started()) continue;
      if (id == kSectionQmatrix) DropBrokenMotionPart();
      InsertEmptySection(id);
    }
    if (!failed_) PutFrameLength(out_, uint32_t(written_ - kFrameLengthBytes));
  }

 private:
  // A section cut short by a lost piece is kept at an even length; a damaged rebuild also gives
  // it the length of what it holds, or, byte-coded (unreadable in part), makes it empty.
  void CloseCutSection() {
    if (current_ < 0) return;
    SectionProgress& s = sections_[current_];
    if (s.total <= 0 || s.copied >= s.total) return;
    if (damaged_ && s.byteCoded) {
      written_ = s.position;
      InsertEmptySection(current_);
      sections_[current_].received = false;
      return;
    }
    if (s.copied & 1) {
      const uint8_t zero = 0;
      Append(&zero, 1);
      ++s.copied;
    }
    if (damaged_ && !failed_) WriteLengthWord(out_ + s.position, kStoredSectionBit | uint32_t(s.copied / 2));
  }

  void StartSection(const uint8_t* d) {
    const int id = d[kPieceIdOffset];
    CloseCutSection();
    while (listPosition_ < list_.count && list_.ids[listPosition_] != id) {
      const int skipped = list_.ids[listPosition_++];
      if (sections_[skipped].Started()) continue;
      if (skipped == kSectionQmatrix) DropBrokenMotionPart();
      InsertEmptySection(skipped);
    }
    if (listPosition_ >= list_.count) {
      failed_ = true;
      return;
    }
    ++listPosition_;
    if (id == kSectionQmatrix) DropBrokenMotionPart();
    const uint32_t field = (GetLe32(d + kPieceLengthFieldOffset) | 1) / 2 & kSectionLengthMask;
    const uint32_t word = field | ((d[kPieceFlagsOffset] & kPieceByteCoded) ? 0 : kStoredSectionBit);
    SectionProgress& s = sections_[id];
    s.position = written_;
    s.expected = s.total = GetLe32(d + kPieceSizeOffset);
    s.copied = 0;
    s.received = true;
    s.byteCoded = (d[kPieceFlagsOffset] & kPieceByteCoded) != 0;
    current_ = id;
    AppendLengthWord(word);
  }

  void AppendLengthWord(uint32_t word) {
    uint8_t bytes[kLengthWordBytes];
    WriteLengthWord(bytes, word);
    Append(bytes, kLengthWordBytes);
  }

  void InsertEmptySection(int id) {
    SectionProgress& s = sections_[id];
    s.position = written_;
    s.expected = -1;
    s.total = 0;
    s.copied = 0;
    current_ = id;
    AppendLengthWord(kStoredSectionBit);
  }

  // A motion part with a size section but a missing or incomplete motion section cannot be
  // read: it is cut back to an empty size section.
  void DropBrokenMotionPart() {
    const SectionProgress& size = sections_[kSectionMvSize];
    if (!motion_ || !size.received || size.total == 0) return;
    bool whole = true;
    for (int id = kSectionMvSign; id <= kSectionMvSize; ++id) {
      const SectionProgress& s = sections_[id];
      whole = whole && s.received && s.copied == s.total;
    }
    if (whole) return;
    written_ = size.position;
    InsertEmptySection(kSectionMvSize);
    sections_[kSectionMvSize].received = false;
  }

  uint8_t* out_;
  int32_t capacity_;
  int32_t written_ = 0;
  const SectionList& list_;
  bool motion_;
  bool damaged_;
  int listPosition_ = 1;
  int current_ = -1;
  int errors_ = 0;
  bool failed_ = false;
  SectionProgress sections_[kMaxPieceId + 1];
};

bool SameFrame(const uint8_t* packet, int32_t length, const uint8_t* first) {
  return packet != nullptr && length >= kPacketHeaderBytes &&
         std::memcmp(packet + kPacketWordOffset, first + kPacketWordOffset, 2) == 0 &&
         GetPacketFrameLength(packet) == GetPacketFrameLength(first) && GetPacketTag(packet) == GetPacketTag(first) &&
         GetPacketCount(packet) == GetPacketCount(first);
}

// Walks the pieces of every packet until a zero id ends the frame's pieces.
void TakePackets(FrameRebuild& rebuild, int count, const uint8_t* const* packets, const int32_t* lengths,
                 int32_t sizeLimit) {
  for (int i = 0; i < count; ++i) {
    const uint8_t* packet = packets[i];
    if (!SameFrame(packet, lengths[i], packets[0])) continue;  // lost
    int32_t avail = lengths[i] - kPacketHeaderBytes;
    const uint8_t* d = packet + kPacketHeaderBytes;
    while (avail >= kPieceDescriptorBytes) {
      const int id = d[kPieceIdOffset];
      if (id == kSectionHeader) return;
      if (id > kMaxPieceId) break;
      const int32_t piece = int32_t(GetLe16(d + kPieceBytesOffset));
      if (piece > avail - kPieceDescriptorBytes) {
        LogPrint(LOG_WARNING, LogTimer(), kTag, "error payload");
        rebuild.CountError();
        break;
      }
      rebuild.TakePiece(d, i);
      if (rebuild.Failed()) return;
      avail -= kPieceDescriptorBytes + piece;
      d += kPieceDescriptorBytes + piece;
    }
    if (rebuild.Written() > sizeLimit) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Size err");
      rebuild.CountError();
      return;
    }
  }
}

// The checks both rebuilds share, then the record's length word, header byte and header word
// from packet 0, with the bytes behind the header cleared. 0 when refused (the record's length
// word, where it fits, is then 0), else the announced record size L + 4.
int32_t StartRecord(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                    const int32_t* packetLengths) {
  if (record == nullptr || capacity < kFrameLengthBytes) return 0;
  PutFrameLength(record, 0);
  const int32_t recordSize = FrameSizeFromPackets(count, packets, packetLengths);
  if (count > kMaxPackets || recordSize == 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Size err");
    return 0;
  }
  const uint8_t* first = packets[0];
  if (GetPacketCount(first) != count) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "packet count %d of %d packets", GetPacketCount(first), count);
    return 0;
  }
  if (capacity < recordSize) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Size err: %d bytes for a frame of %d", capacity, recordSize);
    return 0;
  }
  const int32_t headerEnd = kFrameLengthBytes + kFrameHeaderBytes;
  std::memset(record + headerEnd, 0, size_t(std::min(capacity, kClearedHeaderEnd) - headerEnd));
  PutFrameLength(record, recordSize - kFrameLengthBytes);
  record[kFrameLengthBytes] = kFrameHeaderByte;
  std::memcpy(record + kFrameLengthBytes + 1, first + kPacketWordOffset, 2);
  return recordSize;
}

int RecordFrameType(const uint8_t* record) {
  int type = kFrameS;
  if (ParseFrameHeader(record, &type, nullptr, nullptr, nullptr) == 0) type = kFrameS;
  return type;
}

}  // namespace

int DepacketizeFrame(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                     const int32_t* packetLengths) {
  const int32_t recordSize = StartRecord(record, capacity, count, packets, packetLengths);
  if (recordSize == 0) return 0;
  const uint8_t* first = packets[0];
  const int32_t headerEnd = kFrameLengthBytes + kFrameHeaderBytes;
  int32_t written = 0;
  bool whole = false;
  if (count == 1) {
    const int32_t body = std::max(packetLengths[0] - kPacketHeaderBytes, 0);
    whole = headerEnd + body == recordSize;
    if (whole) std::memcpy(record + headerEnd, first + kPacketHeaderBytes, size_t(body));
    written = headerEnd + body;
  } else {
    FrameRebuild rebuild(record, capacity, RecordFrameType(record), false);
    rebuild.Start(headerEnd);
    TakePackets(rebuild, count, packets, packetLengths, recordSize);
    written = rebuild.Written();
    whole = !rebuild.Failed() && rebuild.Errors() == 0 && written == recordSize;
  }
  if (!whole) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "frame of %d bytes rebuilt to %d", recordSize, written);
    PutFrameLength(record, 0);
    return 0;
  }
  return recordSize;
}

int DepacketizeDamagedFrame(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                            const int32_t* packetLengths) {
  const int32_t recordSize = StartRecord(record, capacity, count, packets, packetLengths);
  if (recordSize == 0) return 0;
  if (count == 1) return DepacketizeFrame(record, capacity, count, packets, packetLengths);
  const int type = RecordFrameType(record);
  FrameRebuild rebuild(record, capacity, type, true);
  rebuild.Start(kFrameLengthBytes + kFrameHeaderBytes);
  TakePackets(rebuild, count, packets, packetLengths, recordSize + kLengthWordBytes * SectionListOf(type).count);
  if (!rebuild.Failed()) rebuild.FinishDamaged();
  if (rebuild.Failed()) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "damaged frame of %d bytes not rebuilt", recordSize);
    PutFrameLength(record, 0);
    return 0;
  }
  return rebuild.Written();
}

int FrameSizeFromPackets(int count, const uint8_t* const* packets, const int32_t* packetLengths) {
  if (count < 1 || packets == nullptr || packetLengths == nullptr || packets[0] == nullptr ||
      packetLengths[0] < kPacketHeaderBytes) {
    return 0;
  }
  const uint32_t length = GetPacketFrameLength(packets[0]);
  if (length < uint32_t(kFrameHeaderBytes) || length > uint32_t(kMaxFrameBytes)) return 0;
  return int(length) + kFrameLengthBytes;
}

}  // namespace zeml5
