// The AES block cipher of FIPS 197 on one 16-byte block, with the key schedule it takes. The
// state bytes are in the standard's order: input byte k is row k mod 4, column k div 4.
//
// The rounds run on 32-bit column tables (the S-box folded with the column mixing), which costs
// four table reads per column and round; the tables are indexed by secret bytes, so this form is
// only as constant-time as the cache lets it be (the kernel cipher is preferred where it exists).
#pragma once

#include <cstddef>
#include <cstdint>

// 4 x (14 + 1) words for the longest key.
constexpr size_t kAesMaxRoundKeyWords = 60;

// 10, 12 or 14 for keys of 16, 24 or 32 bytes; 0 for any other length.
int AesRoundsForKeyLength(size_t keyLength);
// The expanded key of FIPS 197: 4 x (rounds + 1) words, each the big-endian value of its four
// bytes. keyLength is 16, 24 or 32.
void AesExpandKey(const uint8_t* key, size_t keyLength, uint32_t* roundKeys);
// The cipher and the inverse cipher, in place, with the expanded key of AesExpandKey.
void AesEncryptBlock(uint8_t* state, const uint32_t* roundKeys, int rounds);
void AesDecryptBlock(uint8_t* state, const uint32_t* roundKeys, int rounds);
