// Coded slice frames arrive from the network: the decoder object gives 0 or a picture for any
// record, reads nothing beyond the record's L + 4 bytes and, when it accepts a record, has used
// exactly those bytes.
//
// Input: one byte that picks the decoder's sampling type (bits 0-1, modulo 3) and the per-plane
// decoding entry (bit 2), then a frame record. A length word that claims more than the input
// holds is cut to the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "codec/coding/FrameHeader.h"
#include "codec/coding/SliceDecoding.h"
#include "codec/coding/ZemlDecompress.h"

namespace {

using namespace zeml5;

void Check(bool condition) {
  if (!condition) std::abort();
}

// Slices larger than this are skipped: each new size greys three pictures, which would make a
// run of many inputs slow without reaching other paths.
constexpr int64_t kLargestSamples = 256 * 64;

struct Decoder {
  std::unique_ptr<ZemlDecompress> object;
  std::unique_ptr<uint8_t[]> memory;
};

Decoder& TheDecoder() {
  static Decoder decoder = [] {
    Decoder d;
    d.object.reset(CreateZemlDecoder());
    const int bytes = d.object->GetMemSize();
    d.memory.reset(new uint8_t[size_t(bytes)]);
    Check(d.object->Init(d.memory.get(), bytes) == 0);
    return d;
  }();
  return decoder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + size_t(kSkipFrameBytes) || size > 1 + size_t(kMaxFrameBytes)) return 0;
  const int sampling = (data[0] & 3) % 3;
  const bool perPlane = (data[0] & 4) != 0;
  // Exactly the record's bytes: AddressSanitizer sees any read past them.
  const size_t recordSize = size - 1;
  std::unique_ptr<uint8_t[]> record(new uint8_t[recordSize]);
  memcpy(record.get(), data + 1, recordSize);
  if (GetFrameRecordSize(record.get()) > recordSize) PutFrameLength(record.get(), int(recordSize - 4));

  int width = 0;
  int height = 0;
  if (ParseFrameHeaderQuietly(record.get(), nullptr, &width, &height, nullptr) != 0 &&
      int64_t(width) * height > kLargestSamples) {
    return 0;
  }
  Decoder& d = TheDecoder();
  if (d.object->IsCompatibleFrame(record.get(), sampling) == 0) {
    if (d.object->InitFromFrame(record.get(), sampling, 0, 0) != 0) return 0;
  }
  CSlice* slice = static_cast<Zeml3Decompress*>(d.object.get())->Slice();
  const int used = perPlane ? DecodeSliceFramePerPlane(slice, record.get()) : d.object->DecodeFrame(record.get());
  Check(used == 0 || uint32_t(used) == GetFrameRecordSize(record.get()));
  if (used != 0) d.object->SwapPictures();
  return 0;
}
