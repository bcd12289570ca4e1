// The adaptive binary range coder through which every coded section of a Zeml frame passes:
// 16-bit contexts counting zeros and ones, table-driven interval splitting and carry-free
// output. Encoder and decoder must agree bit for bit; the encoder's bytes are part of the coded
// format that decoders in the field read.
#pragma once

#include <cstdint>

#include "codec/kernels/BitLengthTable.h"
#include "codec/kernels/RangeByteBlock.h"
#include "codec/kernels/RangeDecisions.h"
#include "codec/kernels/SectionChecksum.h"

constexpr int kRangeContextCount = 1024;
// Contexts below this are cleared by every reset; the byte tree uses 1..255 of them.
constexpr int kRangeResetContextCount = 256;

// A bin: bit 0 the decision, bits 1..10 the context index, bits 11..15 ignored.
inline uint16_t MakeBin(uint32_t context, uint32_t value) {
  return static_cast<uint16_t>(((context & range_coder::kContextIndexMask) << 1) | (value & 1));
}

// Where DecodeBytes puts its bytes. Writes stop at the capacity while the position keeps
// counting, so a caller sees an overflow by position > capacity.
struct BinSink {
  uint8_t* data = nullptr;
  int32_t position = 0;
  int32_t capacity = 0;
};

class CBinEncoder {
 public:
  // Attaches the output buffer, then resets. clearAll non-zero clears all contexts, zero only
  // contexts 0..255 (the rest keep their counts).
  void Init(uint8_t* outputBuffer, int32_t outputCapacity, int clearAll);
  void Reset(int clearAll);

  void EncodeBins(const uint16_t* bins, int32_t count);
  void EncodeBin(uint32_t value, uint32_t context);
  // Eight decisions per byte down the tree of contexts 1..255. The decoder numbers the tree's
  // nodes differently, so bytes decode right only where contexts 1..255 start cleared and serve
  // the bytes alone.
  void EncodeBytes(const uint8_t* bytes, int32_t count);
  // Writes the final four bytes; afterwards position is the coded length, and when it exceeds
  // capacity the bytes from capacity on were never written.
  void Flush();

  uint16_t contexts[kRangeContextCount] = {};
  uint32_t range = range_coder::kFullRange;
  uint32_t low = 0;  // at the scale of the next byte boundary (RangeDecisions.h)
  int32_t bitCounter = range_coder::kEncoderStartBits;
  uint8_t* output = nullptr;
  int32_t position = 0;  // bytes produced so far, also those that did not fit
  int32_t capacity = 0;

 private:
  range_coder::EncoderRegisters LoadRegisters() const;
  void StoreRegisters(const range_coder::EncoderRegisters& registers);
};

class CBinDecoder {
 public:
  // Attaches size bytes of coded input (the bytes really available, not a buffer's capacity),
  // then resets. The decoder never reads beyond them.
  void Init(const uint8_t* inputBytes, int32_t inputSize, int clearAll);
  // Clears contexts as the encoder's Reset does, then preloads two input bytes.
  void Reset(int clearAll);

  // Decodes one decision in context (context AND 1023), mirroring one bin of EncodeBins.
  uint32_t DecodeBin(uint32_t context);
  // Decodes count bytes coded by CBinEncoder::EncodeBytes into the sink; returns the input
  // position afterwards. For a whole stream that is the coded length, except that a stream
  // decided within its first 24 doublings ends at 2 or 3: callers take at least 4, the length of
  // every flushed stream.
  int32_t DecodeBytes(BinSink& sink, int32_t count);
  // Whether every input byte has been taken in: decisions from here on may rest on the zeros
  // shifted in past the end. A whole stream gets there only within its last few decisions.
  bool InputTaken() const { return position >= size; }

  uint16_t contexts[kRangeContextCount] = {};
  uint32_t range = range_coder::kFullRange;
  uint32_t low = 0;  // at the scale of the next byte boundary (RangeDecisions.h)
  int32_t bitCounter = range_coder::kDecoderStartBits;
  uint32_t code = 0;  // the value read from the stream, at the scale of low
  const uint8_t* input = nullptr;
  int32_t position = 0;  // index of the next input byte
  int32_t size = 0;

 private:
  template <typename Contexts>
  friend class BasicLocalBinDecoder;
  range_coder::DecoderRegisters LoadRegisters() const {
    return {range, low, bitCounter, code, position};
  }
  void StoreRegisters(const range_coder::DecoderRegisters& r) {
    range = r.range;
    low = r.low;
    bitCounter = r.bitCounter;
    code = r.code;
    position = r.position;
  }
};

// A decoder's registers held in locals for a loop of decisions whose contexts depend on the
// decisions before them (a section reader's block loop): the compiler keeps them in registers,
// where the object's fields would go through memory at every decision. The decoder object is
// behind until the local copy is stored back at its end, and must not be used meanwhile.
// Contexts: range_coder::ContextWords on the decoder's own words, or ContextWordsWithSplits on
// them and splits that the caller keeps beside them.
template <typename Contexts>
class BasicLocalBinDecoder {
 public:
  BasicLocalBinDecoder(CBinDecoder& decoder, Contexts contexts)
      : decoder_(decoder),
        registers_(decoder.LoadRegisters()),
        contexts_(contexts),
        input_(decoder.input),
        size_(decoder.size) {}
  ~BasicLocalBinDecoder() { decoder_.StoreRegisters(registers_); }
  BasicLocalBinDecoder(const BasicLocalBinDecoder&) = delete;
  BasicLocalBinDecoder& operator=(const BasicLocalBinDecoder&) = delete;

  // As CBinDecoder::DecodeBin.
  uint32_t DecodeBin(uint32_t context) {
    return range_coder::DecodeDecisionIn(registers_, contexts_, context & range_coder::kContextIndexMask, input_,
                                         size_);
  }
  // As CBinDecoder::InputTaken.
  bool InputTaken() const { return registers_.position >= size_; }

 private:
  CBinDecoder& decoder_;
  range_coder::DecoderRegisters registers_;
  Contexts contexts_;
  const uint8_t* const input_;
  const int32_t size_;
};

// The section readers' local decoder: the contexts as the decoder's words alone.
class LocalBinDecoder : public BasicLocalBinDecoder<range_coder::ContextWords> {
 public:
  explicit LocalBinDecoder(CBinDecoder& decoder)
      : BasicLocalBinDecoder<range_coder::ContextWords>(decoder, {decoder.contexts}) {}
};

// Inline: the codec's section readers decode their decisions one by one, each context chosen
// from the values before it. The steps work on the fields themselves, which the compiler keeps
// in registers across a caller's loop.
inline uint32_t CBinDecoder::DecodeBin(uint32_t context) {
  return range_coder::DecodeDecision(*this, contexts, context & range_coder::kContextIndexMask, input, size);
}
