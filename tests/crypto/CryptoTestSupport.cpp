/*
 * Turns hex text into bytes and back and draws repeatable random bytes for the cipher tests.
 */
#include "crypto/CryptoTestSupport.h"

#include <cstdio>

std::vector<uint8_t> HexBytes(const std::string& hex) {
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  // Two digits make a byte, and an odd last digit is dropped: "0a1" gives the single byte 0a.
  std::vector<uint8_t> bytes(digits.size() / 2);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

std::string HexOf(const uint8_t* bytes, size_t count) {
  std::string text;
  char pair[3];
  for (size_t i = 0; i < count; ++i) {
    snprintf(pair, sizeof(pair), "%02x", bytes[i]);
    text += pair;
  }
  return text;
}

std::vector<uint8_t> SeededBytes(std::mt19937& generator, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (auto& byte : bytes) byte = uint8_t(generator());
  return bytes;
}
