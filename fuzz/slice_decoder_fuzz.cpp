// Coded slice frames arrive from the network: the decoder object gives 0 or a picture for any
// record, reads nothing beyond the record's L + 4 bytes and, when it accepts a record, has used
// exactly those bytes (an S frame: its header).
//
// Input: one byte, then a frame record. The byte picks the decoder by its sampling type (bits
// 0-1, modulo 3) and the per-plane decoding entry (bit 2); bit 3 lets a record of another size
// rebuild the decoder (each rebuild greys three pictures, so most inputs keep the size); bit 4
// decodes the record as one rebuilt around lost packets (kZemlConcealLosses). A length word that
// claims more than the input holds is cut to the input.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "codec/coding/decoding/SliceDecoding.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "fuzz/FuzzCheck.h"

namespace {

using namespace zeml5;

// Larger slices only slow the run down without reaching other paths.
constexpr int64_t kLargestSamples = 256 * 64;

struct Decoder {
  std::unique_ptr<ZemlDecompress> object;
  std::unique_ptr<uint8_t[]> memory;

  CSlice* Slice() { return static_cast<Zeml3Decompress*>(object.get())->Slice(); }
};

// One decoder per sampling type, built once.
Decoder& DecoderFor(int sampling) {
  static Decoder decoders[kPlanes];
  Decoder& d = decoders[sampling];
  if (d.object == nullptr) {
    d.object.reset(CreateZemlDecoder());
    const int bytes = d.object->GetMemSize();
    d.memory.reset(new uint8_t[size_t(bytes)]);
    Check(d.object->Init(d.memory.get(), bytes) == 0);
  }
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The refusals log a line each.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  for (int sampling = 0; sampling < kPlanes; ++sampling) DecoderFor(sampling);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + size_t(kSkipFrameBytes) || size > 1 + size_t(kMaxFrameBytes)) return 0;
  const int sampling = (data[0] & 3) % 3;
  const bool perPlane = (data[0] & 4) != 0;
  const bool mayResize = (data[0] & 8) != 0;
  // Exactly the record's bytes: AddressSanitizer sees any read past them.
  const size_t recordSize = size - 1;
  std::unique_ptr<uint8_t[]> record(new uint8_t[recordSize]);
  memcpy(record.get(), data + 1, recordSize);
  if (GetFrameRecordSize(record.get()) > recordSize) PutFrameLength(record.get(), int(recordSize - 4));

  Decoder& d = DecoderFor(sampling);
  d.object->SetOption((data[0] & 16) != 0 ? kZemlConcealLosses : 0, 0);
  CSlice* slice = d.Slice();
  int width = 0;
  int height = 0;
  const int headerEnd = ParseFrameHeaderQuietly(record.get(), nullptr, &width, &height, nullptr);
  if (headerEnd != 0) {
    if (int64_t(width) * height > kLargestSamples) return 0;
    if ((width != slice->width || height != slice->height) && !mayResize) return 0;
  }
  const int used = perPlane ? DecodeSliceFramePerPlane(slice, record.get()) : d.object->DecodeFrame(record.get());
  const uint32_t expected = slice->frameType == kFrameS ? uint32_t(headerEnd) : GetFrameRecordSize(record.get());
  Check(used == 0 || uint32_t(used) == expected);
  if (used != 0) d.object->SwapPictures();
  return 0;
}
