// A decoder object in memory of its own, made the way a receiver makes one (CreateZemlDecoder,
// GetMemSize, Init), with the codec's kernel pointers put back as they were when it goes.
#pragma once

#include <cstdint>
#include <memory>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/slices/Slice.h"
#include "codec_coding/ScopedCodecKernels.h"

class TestDecoder {
 public:
  // Fails the test when Init refuses the memory.
  TestDecoder();
  TestDecoder(const TestDecoder&) = delete;
  TestDecoder& operator=(const TestDecoder&) = delete;

  ZemlDecompress* operator->() { return decoder_.get(); }
  ZemlDecompress& Object() { return *decoder_; }
  zeml5::CSlice& Slice() { return *static_cast<zeml5::Zeml3Decompress*>(decoder_.get())->Slice(); }

 private:
  ScopedCodecKernels kernels_;  // first in, last out
  std::unique_ptr<ZemlDecompress> decoder_;
  std::unique_ptr<uint8_t[]> memory_;
};
