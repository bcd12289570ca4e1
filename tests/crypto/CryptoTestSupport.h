// Helpers of the stream-cipher tests: hex texts and seeded bytes.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The bytes that the hex text spells (blanks ignored).
std::vector<uint8_t> HexBytes(const std::string& hex);
// Lower-case hex of the bytes.
std::string HexOf(const uint8_t* bytes, size_t count);
inline std::string HexOf(const std::vector<uint8_t>& bytes) { return HexOf(bytes.data(), bytes.size()); }
// count bytes from the generator.
std::vector<uint8_t> SeededBytes(std::mt19937& generator, size_t count);
