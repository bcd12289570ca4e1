/*
 * Computes SHA-256 digests over input that may arrive in pieces. Sha256Init writes the start
 * state, Sha256Update compresses full blocks and keeps the remainder in the buffer, and
 * Sha256Final pads and closes the context. The state is held as big-endian bytes rather than
 * words, so Sha256GetDigest merely copies it, but only after Sha256Final; before that it returns
 * 0. Sha256Buffer runs the whole sequence for a single buffer.
 */
#include "transport/crypto/Sha256.h"

#include <cstring>

namespace {

constexpr uint32_t kSha256InitialState[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

constexpr uint32_t kSha256RoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// n stays within 2 to 25 here; 0 would shift by 32, which is undefined.
constexpr uint32_t Sha256Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Assembles the word byte by byte, so p needs no alignment and the host's byte order plays no
// part.
uint32_t Sha256LoadWord(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void Sha256StoreWord(uint8_t* p, uint32_t word) {
  p[0] = uint8_t(word >> 24);
  p[1] = uint8_t(word >> 16);
  p[2] = uint8_t(word >> 8);
  p[3] = uint8_t(word);
}

void Sha256CompressBlock(uint8_t* stateBytes, const uint8_t* block) {
  uint32_t w[64];
  for (int t = 0; t < 16; ++t) w[t] = Sha256LoadWord(block + 4 * t);
  // Each further word mixes four earlier ones, 16, 15, 7 and 2 places back; w[16] comes from w[0],
  // w[1], w[9] and w[14].
  for (int t = 16; t < 64; ++t) {
    const uint32_t s0 = Sha256Rotr(w[t - 15], 7) ^ Sha256Rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
    const uint32_t s1 = Sha256Rotr(w[t - 2], 17) ^ Sha256Rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
    w[t] = w[t - 16] + s0 + w[t - 7] + s1;
  }
  uint32_t h[8];
  for (int i = 0; i < 8; ++i) h[i] = Sha256LoadWord(stateBytes + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int t = 0; t < 64; ++t) {
    const uint32_t t1 = k + (Sha256Rotr(e, 6) ^ Sha256Rotr(e, 11) ^ Sha256Rotr(e, 25)) +
                        ((e & f) ^ (~e & g)) + kSha256RoundConstants[t] + w[t];
    const uint32_t t2 = (Sha256Rotr(a, 2) ^ Sha256Rotr(a, 13) ^ Sha256Rotr(a, 22)) +
                        ((a & b) ^ (a & c) ^ (b & c));
    // Shifts the eight words down one place, last first so that none is overwritten before it is
    // copied; e and a take in the new sums.
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  const uint32_t sums[8] = {a, b, c, d, e, f, g, k};
  for (int i = 0; i < 8; ++i) Sha256StoreWord(stateBytes + 4 * i, h[i] + sums[i]);
}

}  // namespace

void Sha256Init(Sha256Context* context) {
  memset(context, 0, sizeof(*context));
  for (int i = 0; i < 8; ++i) Sha256StoreWord(context->state + 4 * i, kSha256InitialState[i]);
}

// Ignores bytes past the last whole block: a length of 130 compresses two blocks and leaves 2
// bytes unread.
void Sha256Transform(Sha256Context* context, const void* data, uint64_t length) {
  const uint8_t* block = static_cast<const uint8_t*>(data);
  for (uint64_t left = length / 64; left > 0; --left, block += 64) {
    Sha256CompressBlock(context->state, block);
  }
}

void Sha256Update(Sha256Context* context, const void* data, uint64_t length) {
  if (context->finished) return;  // a finished digest stays what it is
  const uint8_t* in = static_cast<const uint8_t*>(data);
  context->bitCount += length * 8;
  // Waiting bytes come first in the message, so they are topped up to a block before new data is
  // compressed directly. With 10 waiting and 150 arriving, 54 fill the buffer, 64 are compressed
  // in place and 32 wait.
  if (context->bufferLength > 0) {
    const uint64_t take = length < 64 - context->bufferLength ? length : 64 - context->bufferLength;
    memcpy(context->buffer + context->bufferLength, in, size_t(take));
    context->bufferLength += uint32_t(take);
    in += take;
    length -= take;
    if (context->bufferLength < 64) return;
    Sha256CompressBlock(context->state, context->buffer);
    context->bufferLength = 0;
  }
  const uint64_t whole = length & ~uint64_t(63);
  Sha256Transform(context, in, whole);
  memcpy(context->buffer, in + whole, size_t(length - whole));
  context->bufferLength = uint32_t(length - whole);
}

Sha256Context* Sha256Final(Sha256Context* context) {
  if (context->finished) return context;
  uint32_t used = context->bufferLength;
  // 0x80, zeros, then the 64-bit bit count at the end of one block, or of two when fewer than
  // 9 bytes are left in the first.
  const uint32_t total = used + 9 <= 64 ? 64 : 128;
  // The byte fits, since used is at most 63. With 55 waiting, the marker and the 8 count bytes end
  // exactly at 64; with 56 a second block is needed.
  context->buffer[used++] = 0x80;
  memset(context->buffer + used, 0, total - used);
  // Writes from the last byte backwards, lowest bits first, which leaves the count big-endian.
  for (int i = 0; i < 8; ++i) context->buffer[total - 1 - i] = uint8_t(context->bitCount >> (8 * i));
  Sha256Transform(context, context->buffer, total);
  context->bufferLength = 0;
  context->finished = true;
  return context;
}

size_t Sha256GetDigest(const Sha256Context* context, uint8_t* out) {
  if (!context->finished) return 0;
  memcpy(out, context->state, kSha256DigestSize);
  return kSha256DigestSize;
}

void Sha256Buffer(uint8_t* out, const void* data, uint64_t length) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, data, length);
  Sha256GetDigest(Sha256Final(&context), out);
}
