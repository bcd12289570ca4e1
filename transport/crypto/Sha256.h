// SHA-256 as FIPS 180-4 defines it, for the stream keys: a context that absorbs bytes in parts,
// and the digest of one buffer in one call.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSha256DigestSize = 32;

struct Sha256Context {
  uint8_t state[32];      // the eight hash words, big-endian: the digest once finished
  uint64_t bitCount;      // bits absorbed
  uint8_t buffer[128];    // a partial block; the final pad may fill two
  uint32_t bufferLength;  // bytes waiting in the buffer (below 64 between calls)
  bool finished;
};

void Sha256Init(Sha256Context* context);
void Sha256Update(Sha256Context* context, const void* data, uint64_t length);
// Pads, appends the bit count and compresses the last block or two; the context is finished.
Sha256Context* Sha256Final(Sha256Context* context);
// Copies the digest of a finished context and returns 32; 0 and nothing copied before that.
size_t Sha256GetDigest(const Sha256Context* context, uint8_t* out);
// Compresses the length / 64 whole blocks at data into the state (counts untouched).
void Sha256Transform(Sha256Context* context, const void* data, uint64_t length);
// The digest of one buffer, into out (32 bytes).
void Sha256Buffer(uint8_t* out, const void* data, uint64_t length);
