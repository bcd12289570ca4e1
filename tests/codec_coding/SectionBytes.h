// Sections built by hand for the tests of the section readers: stored, byte-coded and
// bin-coded payloads with their length words.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A stored section of the payload (padded to an even length).
Bytes StoredSection(Bytes payload);
// A byte-coded section of the raw bytes (an even count), coded whatever its length.
Bytes CodedByteSection(const Bytes& raw);
// A bin section of the bins (MakeBin words), with bit 23 set unless stored is false.
Bytes BinSection(const std::vector<uint16_t>& bins, bool stored = true);
// The sections one after another.
Bytes Join(const std::vector<Bytes>& sections);
