/*
 * Builds sections and frame records as byte vectors, and reads bins back from a writer before they
 * are coded. Each section starts with a three-byte length word, which for stored and byte-coded
 * payloads counts pairs of bytes. FrameRecord puts a header in front of joined sections;
 * CaptureBins and BinWords together turn a writer's bins into input for BinSection.
 */
#include "codec_coding/SectionBytes.h"

#include <random>

#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/SectionWriter.h"

Bytes StoredSection(Bytes payload) {
  // Five payload bytes become six, and the length word then holds 3 plus the stored bit.
  if (payload.size() % 2) payload.push_back(0);
  Bytes section(3);
  zeml5::WriteLengthWord(section.data(), uint32_t(payload.size() / 2) | zeml5::kStoredSectionBit);
  section.insert(section.end(), payload.begin(), payload.end());
  return section;
}

Bytes CodedByteSection(const Bytes& raw) {
  Bytes section(3 + 2 * raw.size() + 64);
  CBinEncoder coder;
  coder.Init(section.data() + 3, int32_t(section.size() - 3), 1);
  coder.EncodeBytes(raw.data(), int32_t(raw.size()));
  coder.Flush();
  section.resize(size_t(3 + coder.position));
  // The word counts the raw bytes, not the coded ones: 10 raw bytes give 5 whatever the coder
  // produced.
  zeml5::WriteLengthWord(section.data(), uint32_t(raw.size() / 2));
  return section;
}

Bytes BinSection(const std::vector<uint16_t>& bins, bool stored) {
  Bytes section(3 + bins.size() + 64);
  std::vector<uint16_t> pending(bins.size() + 1);
  zeml5::BinSectionWriter writer;
  writer.Init(section.data(), int32_t(section.size() - 3), pending.data(), int(pending.size()), int(pending.size()));
  // The decision is bit 0 and the context the bits above it, so the word 7 is context 3 with
  // decision 1.
  for (uint16_t bin : bins) writer.PutBin(bin >> 1, bin & 1);
  section.resize(size_t(3 + writer.Finish()));
  // The top bit of the third byte is bit 23 of the length word.
  if (!stored) section[2] &= 0x7F;
  return section;
}

Bytes Join(const std::vector<Bytes>& sections) {
  Bytes joined;
  for (const Bytes& section : sections) joined.insert(joined.end(), section.begin(), section.end());
  return joined;
}

Bytes FrameRecord(int32_t type, int width, int height, const std::vector<Bytes>& sections) {
  Bytes record(zeml5::kFrameLengthBytes + zeml5::kFrameHeaderBytes);
  zeml5::WriteFrameHeader(record.data() + zeml5::kFrameLengthBytes, type, width, height, 0);
  const Bytes joined = Join(sections);
  record.insert(record.end(), joined.begin(), joined.end());
  // Written last because it needs the final size, from which its own bytes are left out.
  zeml5::PutFrameLength(record.data(), int(record.size() - zeml5::kFrameLengthBytes));
  return record;
}

Bytes RandomBytes(size_t count, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(count);
  for (uint8_t& byte : bytes) byte = uint8_t(random());
  return bytes;
}

std::ostream& operator<<(std::ostream& out, const Bin& bin) {
  return out << "(" << bin.context << ", " << bin.decision << ")";
}

std::vector<Bin> CaptureBins(const std::function<void(zeml5::BinSectionWriter&)>& put) {
  // put has to stay within these 8192 entries for its bins to remain readable here.
  std::vector<uint16_t> pending(8192);
  Bytes output(1024);
  zeml5::BinSectionWriter writer;
  writer.Init(output.data(), int32_t(output.size() - 3), pending.data(), int(pending.size()), int(pending.size()));
  put(writer);
  std::vector<Bin> bins;
  for (int i = 0; i < writer.PendingBins(); ++i) {
    const uint16_t bin = pending[size_t(i)];
    bins.push_back({uint32_t(bin >> 1), uint32_t(bin & 1)});
  }
  return bins;
}

std::vector<uint16_t> BinWords(const std::vector<Bin>& bins) {
  std::vector<uint16_t> words;
  for (const Bin& bin : bins) words.push_back(MakeBin(bin.context, bin.decision));
  return words;
}
