// The steps shared by every form of the range coder: splitting the interval by a context's
// counts, adapting the context, and coding or decoding one decision with renormalisation.
// The loops over many decisions keep the registers in locals and run these steps on them; the
// decoder object's single decisions run them on its own fields.
//
// The steps are shaped by the serial chain from one decision's range to the next:
// - The registers are kept at the scale of the next byte boundary: low (and the decoder's code)
//   as they will be once the pending doublings up to that boundary are done. A doubling then only
//   moves the boundary closer (the bit counter); low and code change at byte boundaries alone.
// - The split tables give either symbol's part already doubled back to 128..255, so the next
//   range is one load away from the current one.
// - The encoder, which knows the decision, loads the coded symbol's part alone. The decoder's
//   skewed contexts branch on the decision, which the processor predicts well and then runs ahead
//   on the more probable symbol's range; contexts near a tie choose the part without a branch.
// - A byte boundary, with its output byte and clip, is the only other path.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "codec/kernels/RangeTables.h"

namespace range_coder {

constexpr int32_t kFullRange = 255;
constexpr int32_t kHalfRange = 128;  // renormalise while the range is below this
constexpr uint32_t kSettledMask = 0xFFFFFF;  // low keeps 24 settled bits between output bytes
constexpr int32_t kEncoderStartBits = -24;
constexpr int32_t kDecoderStartBits = -8;
constexpr int32_t kBitsPerByte = 8;
constexpr uint32_t kContextIndexMask = 1023;
constexpr int32_t kByteTreeRoot = 1;
constexpr uint32_t kByteTopBit = 0x80;

// A context word counts ones in its low byte and zeros in its high byte. A count that would pass
// 255 halves both counts instead (and that decision is not counted), so old statistics fade.
inline uint16_t UpdatedContext(uint32_t word, uint32_t bit) {
  const uint32_t one = 0x100u >> (bit * kBitsPerByte);  // a count of one in the decision's byte
  const uint32_t counted = word + one;
  // The count was 255 when its byte wrapped to 0.
  if ((counted & (one * 0xFF)) == 0) [[unlikely]] return static_cast<uint16_t>((word >> 1) & 0x7F7F);
  return static_cast<uint16_t>(counted);
}

// What a context word says about the next split: which symbol is the less probable one (1 on a
// tie) and its row of the split tables. Independent of the range, so the processor works it out
// while the previous decision's range is still on its way.
struct ContextSplit {
  uint32_t lps;
  int32_t rowStart;
};

// The symbol is written with arithmetic rather than a comparison, which compilers may turn into a
// branch; its count, the smaller one, is a minimum, which they turn into a conditional move.
inline ContextSplit SplitOfContext(uint32_t word) {
  const uint32_t ones = word & 0xFF;
  const uint32_t zeros = word >> 8;
  const uint32_t lps = (ones - zeros - 1) >> 31;  // ones <= zeros
  return {lps, SplitRowStart(std::min(ones, zeros), zeros + ones)};
}

// Contexts whose less probable symbol has a chance of about 1/8 or more: a branch on their
// decisions would often be mispredicted, so the decoder takes the branch-free steps on them. The
// rest take a branch that is usually predicted, and with it a shorter chain from one range to the
// next.
constexpr int32_t kBranchFreeRowStart = 340 * kSplitRowStride;
inline bool TakesBranchFreeSteps(const ContextSplit& split) { return split.rowStart >= kBranchFreeRowStart; }

// A part of the range from the split tables: its width doubled to 128..255 and the doublings.
struct IntervalPart {
  uint32_t doubledWidth;
  int32_t doublings;
  uint32_t Width() const { return doubledWidth >> doublings; }
};

inline IntervalPart PartOf(uint32_t entry) { return {entry & 0xFF, static_cast<int32_t>(entry >> 8)}; }
inline uint32_t MpsEntry(const ContextSplit& split, uint32_t range) { return RangeSplit.mps[split.rowStart + range]; }
inline uint32_t LpsEntry(const ContextSplit& split, uint32_t range) { return RangeSplit.lps[split.rowStart + range]; }
// One of two entries by a mask of all ones or zeros, without a branch.
inline uint32_t Choose(uint32_t ifClear, uint32_t ifSet, uint32_t mask) { return ifClear ^ ((ifClear ^ ifSet) & mask); }

struct IntervalSplit {
  uint32_t lps;       // the less probable symbol: 1 on a tie
  int32_t lpsWidth;   // about range x (kL + 1) / (k0 + k1 + 2), rounded up
};

// The format's split of a range of 128..255.
inline IntervalSplit SplitInterval(uint32_t word, int32_t range) {
  const ContextSplit split = SplitOfContext(word);
  return {split.lps, static_cast<int32_t>(PartOf(LpsEntry(split, uint32_t(range))).Width())};
}

// Doublings that bring a width of 1..255 to 128..255.
inline int32_t DoublingsToHalfRange(uint32_t width) { return __builtin_clz(width) - (32 - kBitsPerByte); }

// Keeping low + range within 24 bits at each byte boundary means no carry can ever reach a byte
// already produced; low was just doubled, so the clipped range is at least 1.
inline uint32_t ClippedRange(uint32_t range, uint32_t low) { return std::min(range, kSettledMask - low); }

// Bits to the next byte boundary: 1..8, up to 24 before the encoder's first byte.
inline int32_t BitsToBoundary(int32_t bitCounter) { return -bitCounter; }

// --- Encoder -----------------------------------------------------------------------------------

// low is at the scale of the next byte boundary: the interval's bottom at the scale of the current
// range, shifted up by -bitCounter.
struct EncoderRegisters {
  uint32_t range;
  uint32_t low;
  int32_t bitCounter;
  int32_t position;
};

// Bytes at and beyond capacity are counted but never written, so an overflowing section is seen
// by its length and never runs past its buffer.
inline void PutOutputByte(EncoderRegisters& r, uint8_t* output, int32_t capacity) {
  if (r.position < capacity) output[r.position] = static_cast<uint8_t>(r.low >> 24);
  ++r.position;
}

// The chosen part (width 1..255, not yet doubled) reaches the byte boundary: low is the boundary's
// low already, so the byte goes out; the range is clipped there and doubled on from the new byte.
inline void EncoderCrossByte(EncoderRegisters& r, uint32_t width, uint8_t* output, int32_t capacity) {
  PutOutputByte(r, output, capacity);
  const uint32_t settled = r.low & kSettledMask;
  const uint32_t clipped = ClippedRange(width << BitsToBoundary(r.bitCounter), settled);
  const int32_t doublings = DoublingsToHalfRange(clipped);
  r.range = clipped << doublings;
  r.low = settled << kBitsPerByte;
  r.bitCounter = doublings - kBitsPerByte;
}

// Takes the chosen part doubled to 128..255 and the doublings that took.
inline void NextEncoderRange(EncoderRegisters& r, uint32_t doubledWidth, int32_t doublings, uint8_t* output,
                             int32_t capacity) {
  const int32_t bitCounter = r.bitCounter + doublings;
  if (bitCounter >= 0) [[unlikely]] {
    EncoderCrossByte(r, doubledWidth >> doublings, output, capacity);
    return;
  }
  r.range = doubledWidth;
  r.bitCounter = bitCounter;
}

// The more probable symbol's width at the scale of the next byte boundary, where low is kept.
inline uint32_t ScaledMpsWidth(uint32_t mpsEntry, int32_t bitCounter) {
  const IntervalPart mps = PartOf(mpsEntry);
  return (mps.doubledWidth << BitsToBoundary(bitCounter)) >> mps.doublings;
}

// The encoder knows each decision before it splits, so it takes the coded symbol's entry
// directly: the chain from one range to the next is the one load, on every context, with no
// branch to mispredict. Only the less probable symbol moves low, by the more probable part's
// width (the range less its own).
inline void EncodeDecision(EncoderRegisters& r, uint16_t* contexts, uint32_t context, uint32_t bit,
                           uint8_t* output, int32_t capacity) {
  const uint32_t word = contexts[context];
  contexts[context] = UpdatedContext(word, bit);
  const ContextSplit split = SplitOfContext(word);
  const uint32_t isLps = static_cast<uint32_t>(bit == split.lps);
  // The place of the symbol's entries is worked out before the range is known; the range then
  // only indexes it, which the load's address does without an instruction. (The empty statement
  // keeps the compiler from folding the table's address back into the range's side.)
  const uint16_t* symbolEntries = RangeSplitParts.parts + (2 * static_cast<ptrdiff_t>(split.rowStart) + isLps);
  asm("" : "+r"(symbolEntries));
  const IntervalPart part = PartOf(symbolEntries[2 * static_cast<size_t>(r.range)]);
  r.low += ((r.range - part.Width()) << BitsToBoundary(r.bitCounter)) & (0 - isLps);
  NextEncoderRange(r, part.doubledWidth, part.doublings, output, capacity);
}

// Codes the bits of a byte from the most significant down; each node of the tree is context
// 1 followed by the bits already coded (1, 2..3, 4..7, ..., 128..255).
inline void EncodeTreeByte(EncoderRegisters& r, uint16_t* contexts, uint32_t value, uint8_t* output,
                           int32_t capacity) {
  uint32_t context = kByteTreeRoot;
  for (int shift = kBitsPerByte - 1; shift >= 0; --shift) {
    const uint32_t bit = (value >> shift) & 1;
    EncodeDecision(r, contexts, context, bit, output, capacity);
    context = 2 * context + bit;
  }
}

// Writes the four bytes of low, whose pending bits already stand at the top.
inline void FlushEncoder(EncoderRegisters& r, uint8_t* output, int32_t capacity) {
  for (int i = 0; i < 4; ++i) {
    PutOutputByte(r, output, capacity);
    r.low <<= kBitsPerByte;
  }
}

// --- Decoder -----------------------------------------------------------------------------------

// The contexts as the decoder's steps read and adapt them: the words alone, each split worked out
// from its word when a decision reads it.
struct ContextWords {
  uint16_t* words;

  uint32_t Word(uint32_t context) const { return words[context]; }
  ContextSplit Split(uint32_t word, uint32_t /*context*/) const { return SplitOfContext(word); }
  void Update(uint32_t context, uint32_t word, uint32_t bit) { words[context] = UpdatedContext(word, bit); }
};

// The words with each one's split beside it, worked out when the word changes rather than when it
// is read. A loop whose next context depends on the decision before (a block of AC levels) then
// finds the split one load after the context is known: after a mispredicted decision, the next
// one's compare is that much closer. The splits must match the words when the loop starts.
struct ContextWordsWithSplits {
  uint16_t* words;
  uint32_t* splits;  // Pack(SplitOfContext(word)) of each word

  static uint32_t Pack(const ContextSplit& split) { return static_cast<uint32_t>(split.rowStart) << 1 | split.lps; }
  uint32_t Word(uint32_t context) const { return words[context]; }
  ContextSplit Split(uint32_t /*word*/, uint32_t context) const {
    const uint32_t packed = splits[context];
    return {packed & 1, static_cast<int32_t>(packed >> 1)};
  }
  void Update(uint32_t context, uint32_t word, uint32_t bit) {
    const uint16_t updated = UpdatedContext(word, bit);
    words[context] = updated;
    splits[context] = Pack(SplitOfContext(updated));
  }
};

// low and code are at the scale of the next byte boundary: code holds the current input byte's
// bits in full, the ones still to be shifted in below the others. The decoder's steps take any
// record with these members (CBinDecoder runs them on its own fields).
struct DecoderRegisters {
  uint32_t range;
  uint32_t low;
  int32_t bitCounter;
  uint32_t code;
  int32_t position;
};

// Past the end of its input the decoder shifts in zeros and its position stays at the size; only
// a truncated or damaged section gets there, and what it decodes from then on means nothing.
template <typename Registers>
inline uint32_t NextInputByte(Registers& r, const uint8_t* input, int32_t size) {
  if (r.position >= size) return 0;
  return input[r.position++];
}

// The code starts as the first byte, at the scale of the initial 8-bit range, with the second
// byte behind it.
template <typename Registers>
inline void PreloadDecoder(Registers& r, const uint8_t* input, int32_t size) {
  const uint32_t first = NextInputByte(r, input, size);
  r.code = (first << kBitsPerByte) | NextInputByte(r, input, size);
}

// The decoder's mirror of EncoderCrossByte: it clips at the same moment and takes in the next
// input byte where the encoder emitted one.
template <typename Registers>
inline void DecoderCrossByte(Registers& r, uint32_t width, const uint8_t* input, int32_t size) {
  const uint32_t settled = r.low & kSettledMask;
  const uint32_t clipped = ClippedRange(width << BitsToBoundary(r.bitCounter), settled);
  const int32_t doublings = DoublingsToHalfRange(clipped);
  r.range = clipped << doublings;
  r.low = settled << kBitsPerByte;
  r.code = ((r.code & kSettledMask) << kBitsPerByte) | NextInputByte(r, input, size);
  r.bitCounter = doublings - kBitsPerByte;
}

template <typename Registers>
inline void NextDecoderRange(Registers& r, uint32_t doubledWidth, int32_t doublings, const uint8_t* input,
                             int32_t size) {
  const int32_t bitCounter = r.bitCounter + doublings;
  if (bitCounter >= 0) [[unlikely]] {
    DecoderCrossByte(r, doubledWidth >> doublings, input, size);
    return;
  }
  r.range = doubledWidth;
  r.bitCounter = bitCounter;
}

// Decides between the two parts once code has been compared: updates the context, moves low for
// the less probable symbol and takes the chosen part's range.
template <typename Registers, typename Contexts>
inline uint32_t TakeDecodedPart(Registers& r, Contexts& contexts, uint32_t context, uint32_t word,
                                const ContextSplit& split, uint32_t mpsEntry, uint32_t scaledMpsWidth, bool isLps,
                                const uint8_t* input, int32_t size) {
  const uint32_t bit = split.lps ^ static_cast<uint32_t>(!isLps);
  contexts.Update(context, word, bit);
  const uint32_t lpsMask = 0 - static_cast<uint32_t>(isLps);
  r.low += scaledMpsWidth & lpsMask;
  const IntervalPart part = PartOf(Choose(mpsEntry, LpsEntry(split, r.range), lpsMask));
  NextDecoderRange(r, part.doubledWidth, part.doublings, input, size);
  return bit;
}

// A decision whose more probable part would reach the byte boundary.
template <typename Registers, typename Contexts>
inline uint32_t DecodeNearBoundary(Registers& r, Contexts& contexts, uint32_t context, uint32_t word,
                                   const ContextSplit& split, uint32_t mpsEntry, const uint8_t* input, int32_t size) {
  const uint32_t scaledMpsWidth = ScaledMpsWidth(mpsEntry, r.bitCounter);
  const bool isLps = r.code >= r.low + scaledMpsWidth;
  return TakeDecodedPart(r, contexts, context, word, split, mpsEntry, scaledMpsWidth, isLps, input, size);
}

template <typename Registers, typename Contexts>
inline uint32_t DecodeDecisionIn(Registers& r, Contexts& contexts, uint32_t context, const uint8_t* input,
                                 int32_t size) {
  const uint32_t word = contexts.Word(context);
  const ContextSplit split = contexts.Split(word, context);
  const uint32_t mpsEntry = MpsEntry(split, r.range);
  const IntervalPart mps = PartOf(mpsEntry);
  const int32_t mpsBitCounter = r.bitCounter + mps.doublings;
  if (mpsBitCounter >= 0) [[unlikely]] {
    return DecodeNearBoundary(r, contexts, context, word, split, mpsEntry, input, size);
  }
  // The more probable symbol's part at the boundary's scale; its low bits are zero, so comparing
  // code with it there decides as comparing at the range's scale would.
  const uint32_t scaledMpsWidth = mps.doubledWidth << BitsToBoundary(mpsBitCounter);
  const uint32_t threshold = r.low + scaledMpsWidth;
  if (TakesBranchFreeSteps(split)) {
    return TakeDecodedPart(r, contexts, context, word, split, mpsEntry, scaledMpsWidth, r.code >= threshold, input,
                           size);
  }
  if (r.code < threshold) [[likely]] {
    const uint32_t bit = split.lps ^ 1;
    contexts.Update(context, word, bit);
    r.range = mps.doubledWidth;
    r.bitCounter = mpsBitCounter;
    return bit;
  }
  contexts.Update(context, word, split.lps);
  r.low = threshold;
  const IntervalPart lps = PartOf(LpsEntry(split, r.range));
  NextDecoderRange(r, lps.doubledWidth, lps.doublings, input, size);
  return split.lps;
}

template <typename Registers>
inline uint32_t DecodeDecision(Registers& r, uint16_t* contexts, uint32_t context, const uint8_t* input,
                               int32_t size) {
  ContextWords words{contexts};
  return DecodeDecisionIn(r, words, context, input, size);
}

// The decoder numbers the tree nodes as (bits decided so far, in place) OR (mask of the bit being
// decided). Both numberings map the 255 nodes one to one onto contexts 1..255, so a section that
// starts with those contexts cleared decodes to the bytes that EncodeTreeByte coded.
template <typename Registers>
inline uint32_t DecodeTreeByte(Registers& r, uint16_t* contexts, const uint8_t* input, int32_t size) {
  uint32_t value = 0;
  for (uint32_t mask = kByteTopBit; mask != 0; mask >>= 1) {
    if (DecodeDecision(r, contexts, value | mask, input, size)) value |= mask;
  }
  return value;
}

}  // namespace range_coder
