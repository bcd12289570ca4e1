#include "codec/coding/sections/SectionReader.h"

#include <algorithm>

#include "codec/coding/sections/SectionWriter.h"

namespace zeml5 {

namespace {

// A flushed coder writes at least 4 bytes; the decoder may have settled the stream earlier.
constexpr int32_t kMinCodedPayload = 4;

// Decodes count bytes coded from the payload after the length word into sink; returns the
// section's size as the coded bytes consumed tell it.
int32_t DecodeCodedPayload(const uint8_t* section, int32_t bytesLeft, int32_t count, BinSink& sink) {
  CBinDecoder decoder;
  decoder.Init(section + kLengthWordBytes, bytesLeft - kLengthWordBytes, 0);
  const int32_t consumed = decoder.DecodeBytes(sink, count);
  return std::max(consumed, kMinCodedPayload) + kLengthWordBytes;
}

}  // namespace

uint32_t SectionReader::ReadBits(int count) {
  uint32_t value = 0;
  for (int taken = 0; taken < count;) {
    if (position >= capacity) break;
    const int chunk = std::min(count - taken, 8 - bitPosition);
    const uint32_t bits = (uint32_t(data[position]) >> bitPosition) & ((1u << chunk) - 1);
    value |= bits << taken;
    taken += chunk;
    bitPosition += chunk;
    if (bitPosition == 8) {
      bitPosition = 0;
      ++position;
    }
  }
  return value;
}

int32_t OpenSectionReader(const uint8_t* section, int32_t bytesLeft, SectionReader& reader) {
  if (bytesLeft < kLengthWordBytes) return 0;
  const uint32_t word = ReadLengthWord(section);
  const int32_t length = LengthWordBytes(word);
  if (reader.capacity < length) return 0;
  reader.position = 0;
  reader.bitPosition = 0;
  if (word & kStoredSectionBit) {
    if (length > bytesLeft - kLengthWordBytes) return 0;
    // The reader only reads: the sink's pointer is writable because the decoder fills it.
    reader.data = const_cast<uint8_t*>(section + kLengthWordBytes);
    reader.capacity = length;
    return length + kLengthWordBytes;
  }
  reader.capacity = length;  // nothing to read of an empty coded section
  if (length == 0) return kLengthWordBytes;
  const int32_t size = DecodeCodedPayload(section, bytesLeft, length, reader);
  reader.position = 0;
  return size;
}

int32_t OpenBinSection(const uint8_t* section, int32_t bytesLeft, CBinDecoder& decoder) {
  if (bytesLeft < kLengthWordBytes) return 0;
  const uint32_t word = ReadLengthWord(section);
  const int32_t length = LengthWordBytes(word);
  if (!(word & kStoredSectionBit) || length > bytesLeft - kLengthWordBytes) return 0;
  decoder.Init(section + kLengthWordBytes, length, 1);
  return kLengthWordBytes + length;
}

int32_t GetSectionSize(const uint8_t* section, int32_t bytesLeft) {
  if (bytesLeft < kLengthWordBytes) return 0;
  const uint32_t word = ReadLengthWord(section);
  const int32_t length = LengthWordBytes(word);
  if (word & kStoredSectionBit) return length + kLengthWordBytes;
  if (length == 0) return kLengthWordBytes;
  // No writer codes a longer byte section; a length word that claims one is damage, and
  // decoding it would only take time.
  if (length > kMaxByteSectionRaw) return 0;
  BinSink discard;  // capacity 0: the decoded bytes are counted, not kept
  return DecodeCodedPayload(section, bytesLeft, length, discard);
}

}  // namespace zeml5
