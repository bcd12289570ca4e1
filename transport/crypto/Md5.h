// MD5 as RFC 1321 defines it, for the 16-byte stream key: a context that absorbs bytes in parts,
// and the hex digest of a text in one call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

constexpr size_t kMd5DigestSize = 16;

struct Md5Context {
  bool finished;
  uint32_t bitCount[2];  // bits absorbed, low word first
  uint32_t state[4];
  uint8_t buffer[64];
  uint8_t digest[16];
};

void Md5Init(Md5Context* context);
// Absorbs length bytes; nothing once the context is finished.
void Md5Update(Md5Context* context, const void* data, uint32_t length);
// Pads, appends the bit count and stores the digest, clearing the buffer and the count; a
// finished context is left alone.
Md5Context* Md5Finalize(Md5Context* context);
// Finishes the context when needed and copies the digest; returns 16.
size_t Md5GetDigest(Md5Context* context, uint8_t* out);
// Compresses one 64-byte block into the state.
void Md5Transform(const uint8_t* block, uint32_t* state);
// The digest as 32 lower-case hex digits, finishing the context when needed.
std::string Md5HexString(Md5Context* context);
std::ostream& Md5WriteHex(std::ostream& stream, Md5Context* context);
std::string Md5OfString(const std::string& text);
std::string Md5OfText(const char* text);
// The 32 digits and a terminator into out (33 bytes).
void Md5OfTextToBuffer(const char* text, char* out);
