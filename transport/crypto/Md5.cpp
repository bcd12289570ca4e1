/*
 * Computes MD5 digests over input that may arrive in pieces. Md5Init sets the start state,
 * Md5Update collects bytes in a 64-byte buffer and hands each full block to Md5Transform, and
 * Md5Finalize pads, stores the digest and marks the context finished. The digest and hex readers
 * call Md5Finalize themselves, so a caller goes straight from the last update to the result;
 * another message needs Md5Init again. The helpers that take a text run that whole path on a local
 * context.
 */
#include "transport/crypto/Md5.h"

#include <cstring>

#include "framework/system/SystemStrings.h"

namespace {

// Per step: the sine table constant; the shifts repeat four to a round.
constexpr uint32_t kMd5Constants[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
constexpr int kMd5Shifts[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// n must lie between 1 and 31, since a shift by 32 bits is undefined; the shift table stays within
// 4 to 23.
constexpr uint32_t Md5Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void Md5StoreLittle(uint8_t* p, uint32_t word) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(word >> (8 * i));
}

}  // namespace

void Md5Transform(const uint8_t* block, uint32_t* state) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) {
    x[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 | uint32_t(block[4 * i + 2]) << 16 |
           uint32_t(block[4 * i + 3]) << 24;
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int step = 0; step < 64; ++step) {
    const int round = step / 16;
    uint32_t f;
    int index;
    switch (round) {
      case 0:
        f = (b & c) | (~b & d);
        index = step;
        break;
      case 1:
        f = (b & d) | (c & ~d);
        // Each round reads all 16 words in an order of its own: steps 16, 17 and 18 take words 1,
        // 6 and 11.
        index = (5 * step + 1) & 15;
        break;
      case 2:
        f = b ^ c ^ d;
        index = (3 * step + 5) & 15;
        break;
      default:
        f = c ^ (b | ~d);
        index = (7 * step) & 15;
        break;
    }
    const uint32_t rotated = Md5Rotl(a + f + kMd5Constants[step] + x[index], kMd5Shifts[round][step & 3]);
    // The words move along one place, and c must take b before b changes: the new b is the old b
    // plus the rotated sum.
    a = d;
    d = c;
    c = b;
    b += rotated;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

void Md5Init(Md5Context* context) {
  memset(context, 0, sizeof(*context));
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

void Md5Update(Md5Context* context, const void* data, uint32_t length) {
  if (context->finished) return;
  const uint8_t* in = static_cast<const uint8_t*>(data);
  uint32_t used = (context->bitCount[0] >> 3) & 63;
  const uint32_t before = context->bitCount[0];
  context->bitCount[0] += length << 3;
  // A sum smaller than before means the low word wrapped, so one is carried. The three bits that
  // length << 3 loses are added to the high word next: 0x20000000 bytes add 0 below and 1 above.
  if (context->bitCount[0] < before) ++context->bitCount[1];
  context->bitCount[1] += length >> 29;
  while (length > 0) {
    const uint32_t take = length < 64 - used ? length : 64 - used;
    memcpy(context->buffer + used, in, take);
    used += take;
    in += take;
    length -= take;
    if (used == 64) {
      Md5Transform(context->buffer, context->state);
      used = 0;
    }
  }
}

Md5Context* Md5Finalize(Md5Context* context) {
  if (context->finished) return context;
  uint8_t bits[8];
  // The count is saved before padding, because the padding goes through Md5Update and is counted
  // as well.
  Md5StoreLittle(bits, context->bitCount[0]);
  Md5StoreLittle(bits + 4, context->bitCount[1]);
  const uint32_t used = (context->bitCount[0] >> 3) & 63;
  // 0x80 and zeros up to 56 bytes into a block, then the bit count.
  static constexpr uint8_t kPad[64] = {0x80};
  // With 3 bytes waiting this adds 53, with 56 waiting it adds 64, the whole of kPad; either way 8
  // bytes stay free for the count.
  Md5Update(context, kPad, used < 56 ? 56 - used : 120 - used);
  Md5Update(context, bits, 8);
  for (int i = 0; i < 4; ++i) Md5StoreLittle(context->digest + 4 * i, context->state[i]);
  memset(context->buffer, 0, sizeof(context->buffer));
  context->bitCount[0] = context->bitCount[1] = 0;
  // Set last, as Md5Update ignores a finished context and would have dropped the padding.
  context->finished = true;
  return context;
}

size_t Md5GetDigest(Md5Context* context, uint8_t* out) {
  memcpy(out, Md5Finalize(context)->digest, kMd5DigestSize);
  return kMd5DigestSize;
}

std::string Md5HexString(Md5Context* context) {
  char text[2 * kMd5DigestSize + 1];
  bintostr(text, sizeof(text), Md5Finalize(context)->digest, kMd5DigestSize);
  return text;
}

std::ostream& Md5WriteHex(std::ostream& stream, Md5Context* context) {
  return stream << Md5HexString(context);
}

std::string Md5OfString(const std::string& text) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, text.data(), uint32_t(text.size()));
  return Md5HexString(&context);
}

std::string Md5OfText(const char* text) { return Md5OfString(text ? text : ""); }

void Md5OfTextToBuffer(const char* text, char* out) {
  const std::string hex = Md5OfText(text);
  memcpy(out, hex.c_str(), hex.size() + 1);
}
