// Sections built by hand for the tests of the section readers: stored, byte-coded and
// bin-coded payloads with their length words, and frame records that carry them.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "codec/coding/sections/SectionWriter.h"

using Bytes = std::vector<uint8_t>;

// A stored section of the payload (padded to an even length).
Bytes StoredSection(Bytes payload);
// A byte-coded section of the raw bytes (an even count), coded whatever its length.
Bytes CodedByteSection(const Bytes& raw);
// A bin section of the bins (MakeBin words), with bit 23 set unless stored is false.
Bytes BinSection(const std::vector<uint16_t>& bins, bool stored = true);
// The sections one after another.
Bytes Join(const std::vector<Bytes>& sections);
// A frame record: the length word, the header of the frame type and size, then the sections.
Bytes FrameRecord(int32_t type, int width, int height, const std::vector<Bytes>& sections = {});
// count bytes of the Mersenne twister seeded with seed: payloads whose contents do not matter.
Bytes RandomBytes(size_t count, uint32_t seed);

// One bin as the tests spell it: context and decision.
struct Bin {
  uint32_t context;
  uint32_t decision;
  bool operator==(const Bin&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Bin& bin);

// The bins put appends to a writer, in order, read back from the writer's pending buffer
// (never coded in between).
std::vector<Bin> CaptureBins(const std::function<void(zeml5::BinSectionWriter&)>& put);
// The bins as MakeBin words, for BinSection.
std::vector<uint16_t> BinWords(const std::vector<Bin>& bins);
