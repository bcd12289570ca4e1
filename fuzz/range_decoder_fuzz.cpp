// Range-coded sections arrive inside frames read off the network and out of files: the decoder
// reads any bytes without stepping outside them, decodes every decision and byte asked of it, and
// keeps its registers within their ranges. The first input byte chooses the mix of bin decisions
// and byte runs; the rest is the coded section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/kernels/RangeCoder.h"

namespace {

constexpr int kCalls = 64;

void CheckRegisters(const CBinDecoder& decoder, int32_t size) {
  if (decoder.range < 128 || decoder.range > 255) std::abort();
  if (decoder.bitCounter < -8 || decoder.bitCounter > -1) std::abort();
  if (decoder.position < 0 || decoder.position > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t codedSize = static_cast<int32_t>(size - 1);
  CBinDecoder decoder;
  decoder.Init(data + 1, codedSize, 1);
  uint32_t state = data[0] * 2654435761u + 1;
  uint8_t sinkBytes[8];
  for (int call = 0; call < kCalls; ++call) {
    state = state * 1103515245u + 12345u;
    const int32_t count = static_cast<int32_t>((state >> 16) & 31);
    if (state & 0x8000) {
      // More bytes than the sink holds: the rest are dropped and only counted.
      BinSink sink{sinkBytes, 0, sizeof sinkBytes};
      decoder.DecodeBytes(sink, count);
      if (sink.position != count) std::abort();
    } else {
      for (int32_t i = 0; i < count; ++i) {
        if (decoder.DecodeBin(state + 97u * static_cast<uint32_t>(i)) > 1) std::abort();
      }
    }
    CheckRegisters(decoder, codedSize);
  }
  return 0;
}
