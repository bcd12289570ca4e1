#include "codec_coding/SectionBytes.h"

#include "codec/coding/SectionWriter.h"

Bytes StoredSection(Bytes payload) {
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
  zeml5::WriteLengthWord(section.data(), uint32_t(raw.size() / 2));
  return section;
}

Bytes BinSection(const std::vector<uint16_t>& bins, bool stored) {
  Bytes section(3 + bins.size() + 64);
  std::vector<uint16_t> pending(bins.size() + 1);
  zeml5::BinSectionWriter writer;
  writer.Init(section.data(), int32_t(section.size() - 3), pending.data(), int(pending.size()), int(pending.size()));
  for (uint16_t bin : bins) writer.PutBin(bin >> 1, bin & 1);
  section.resize(size_t(3 + writer.Finish()));
  if (!stored) section[2] &= 0x7F;
  return section;
}

Bytes Join(const std::vector<Bytes>& sections) {
  Bytes joined;
  for (const Bytes& section : sections) joined.insert(joined.end(), section.begin(), section.end());
  return joined;
}
