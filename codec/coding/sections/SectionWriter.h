// The section length word and the two section writers every coded section goes through.
//
// Length word: 3 bytes, a little-endian 24-bit value. Bits 0-22 hold L, a length in 2-byte
// units; bit 23 (S) set means the payload is the 2L bytes as they lie in the frame (a stored
// byte section, or the range coder's output of a bin section); clear means the payload is the
// range coder's byte coding of 2L raw bytes, whose coded size only decoding tells.
//
// Both writers write the payload 3 bytes into their output area, so that the length word goes
// in front of it, and never write past the output capacity: an over-long payload is only
// counted, and its size tells the caller that the section does not fit.
#pragma once

#include <cstdint>

#include "codec/kernels/RangeCoder.h"

namespace zeml5 {

constexpr int kLengthWordBytes = 3;
constexpr uint32_t kStoredSectionBit = 0x800000;
constexpr uint32_t kSectionLengthMask = 0x7FFFFF;
// The largest payload of any section.
constexpr int32_t kMaxSectionPayload = 131070;
// The longest byte section any writer makes: the presence patterns of the largest slice.
constexpr int32_t kMaxByteSectionRaw = 6544;
// Byte sections of this many raw bytes or fewer are stored without trying the coder.
constexpr int32_t kStoredByteSectionLimit = 9;

void WriteLengthWord(uint8_t* section, uint32_t word);
uint32_t ReadLengthWord(const uint8_t* section);
// The 2L bytes a length word names: the payload of a stored section, the raw bytes of a coded one.
inline int32_t LengthWordBytes(uint32_t word) { return int32_t(word & kSectionLengthMask) * 2; }

// A section of bit fields: values are appended least significant bit first, a value may span
// two bytes. When finished, the raw bytes are range-coded and kept coded when that is not
// longer, else stored.
class ByteSectionWriter {
 public:
  // raw: rawCapacity bytes for the fields (no clearing needed); section: the length word and
  // then up to outputCapacity payload bytes.
  void Init(uint8_t* raw, int32_t rawCapacity, uint8_t* section, int32_t outputCapacity);
  void PutBits(uint32_t value, int count);
  // Pads to whole, even bytes, codes or stores the payload and writes the length word; returns
  // the payload size.
  int32_t Finish();

  const uint8_t* Section() const { return section_; }
  int32_t PayloadSize() const { return payloadSize_; }
  int32_t OutputCapacity() const { return outputCapacity_; }

 private:
  void AppendZeroByte();

  uint8_t* raw_ = nullptr;
  int32_t rawCapacity_ = 0;
  int32_t rawLength_ = 0;  // bytes begun
  int bitPosition_ = 0;    // 0..7 in the last byte begun; 0 when it is complete
  uint8_t* section_ = nullptr;
  int32_t outputCapacity_ = 0;
  int32_t payloadSize_ = 0;
  CBinEncoder coder_;
};

// A section of binary decisions, each a bin (MakeBin: context and decision), range-coded with
// all 1024 contexts starting cleared. Bins wait in the caller's buffer and are coded in
// batches; when they are coded does not change the bytes.
class BinSectionWriter {
 public:
  // section: the length word and then up to outputCapacity payload bytes; pending: room for
  // pendingCapacity bins, coded once flushAt or more wait (FlushBinsIfDue) or the room is full.
  void Init(uint8_t* section, int32_t outputCapacity, uint16_t* pending, int pendingCapacity, int flushAt);
  void PutBin(uint32_t context, uint32_t decision) {
    if (pendingCount_ == pendingCapacity_) FlushBins();
    pending_[pendingCount_++] = MakeBin(context, decision);
  }
  void FlushBinsIfDue() {
    if (pendingCount_ >= flushAt_) FlushBins();
  }
  // For a caller that writes a known most of bins at once: room for count bins after the pending
  // ones (coding those first when the room is short), which the caller fills from the returned
  // place on and then ends with CommitBins. count must not exceed the pending capacity.
  uint16_t* ReserveBins(int count) {
    if (pendingCount_ + count > pendingCapacity_) FlushBins();
    return pending_ + pendingCount_;
  }
  // Takes the bins written from ReserveBins' place up to end; the room beyond end may have been
  // written too and holds nothing.
  void CommitBins(const uint16_t* end) { pendingCount_ = int(end - pending_); }
  // Bins waiting in the pending buffer, from its start.
  int PendingBins() const { return pendingCount_; }
  // Codes the pending bins and empties the buffer.
  void FlushBins();
  // Codes what is pending, ends the coder, pads to an even length and writes the length word;
  // returns the payload size.
  int32_t Finish();

  const uint8_t* Section() const { return section_; }
  int32_t PayloadSize() const { return payloadSize_; }
  int32_t OutputCapacity() const { return outputCapacity_; }
  // Bytes the coder has produced from the bins coded so far, also those beyond the capacity.
  int32_t CodedBytes() const { return coder_.position; }

 private:
  uint8_t* section_ = nullptr;
  int32_t outputCapacity_ = 0;
  int32_t payloadSize_ = 0;
  uint16_t* pending_ = nullptr;
  int pendingCapacity_ = 0;
  int pendingCount_ = 0;
  int flushAt_ = 0;
  CBinEncoder coder_;
};

}  // namespace zeml5
