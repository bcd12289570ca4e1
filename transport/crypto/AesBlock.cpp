/*
 * Computes the AES S-boxes and round tables at compile time from arithmetic in GF(2^8), then
 * expands keys and runs the rounds on big-endian 32-bit columns. Both directions share one round
 * template and one expanded key: encryption walks the key words forwards, decryption backwards,
 * converting the middle round keys as it goes. The block functions therefore need the output of
 * AesExpandKey and the round count that belongs to the same key length.
 */
#include "transport/crypto/AesBlock.h"

#include <array>

namespace {

// Multiplies by x in the field: a bit shifted out at the top is folded back in as 0x1B, so 0x80
// becomes 0x1B.
constexpr uint8_t AesXtime(uint8_t x) { return uint8_t((x << 1) ^ ((x & 0x80) ? 0x1B : 0)); }

constexpr uint8_t AesGfMultiply(uint8_t a, uint8_t b) {
  uint8_t product = 0;
  // Adds a, doubled once per bit of b, wherever that bit is set: for b = 3 the product is a ^
  // AesXtime(a).
  for (; b; b >>= 1, a = AesXtime(a)) {
    if (b & 1) product ^= a;
  }
  return product;
}

constexpr uint8_t AesRotl8(uint8_t x, int n) { return uint8_t((x << n) | (x >> (8 - n))); }

constexpr std::array<uint8_t, 256> MakeAesSbox() {
  std::array<uint8_t, 256> box{};
  for (int x = 0; x < 256; ++x) {
    // The multiplicative inverse is x^254; 0 maps to 0.
    uint8_t inverse = 1;
    uint8_t power = uint8_t(x);
    // Square and multiply: 254 has bits 1 to 7 set, so the result collects x^2, x^4 and so on to
    // x^128, whose exponents add up to 254.
    for (int e = 254; e; e >>= 1, power = AesGfMultiply(power, power)) {
      if (e & 1) inverse = AesGfMultiply(inverse, power);
    }
    if (x == 0) inverse = 0;
    // The affine step of the S-box: x = 0 leaves just 0x63, and x = 1 gives 0x1F ^ 0x63 = 0x7C.
    box[x] = uint8_t(inverse ^ AesRotl8(inverse, 1) ^ AesRotl8(inverse, 2) ^ AesRotl8(inverse, 3) ^
                     AesRotl8(inverse, 4) ^ 0x63);
  }
  return box;
}

constexpr std::array<uint8_t, 256> kAesSbox = MakeAesSbox();

constexpr std::array<uint8_t, 256> MakeAesInverseSbox() {
  std::array<uint8_t, 256> box{};
  // The S-box is a permutation, so swapping index and value fills each entry exactly once.
  for (int x = 0; x < 256; ++x) box[kAesSbox[x]] = uint8_t(x);
  return box;
}

constexpr std::array<uint8_t, 256> kAesInverseSbox = MakeAesInverseSbox();

// A rotation by 0 is kept apart because shifting a 32-bit value by 32 is undefined.
constexpr uint32_t AesRotr32(uint32_t x, int n) { return n == 0 ? x : (x >> n) | (x << (32 - n)); }

// Table t of a direction: the column that one state byte in row t contributes to a round, the
// S-box (or its inverse) and the column mixing (or its inverse) applied.
constexpr std::array<std::array<uint32_t, 256>, 4> MakeAesColumnTables(bool inverse) {
  std::array<std::array<uint32_t, 256>, 4> tables{};
  for (int x = 0; x < 256; ++x) {
    uint32_t column;
    if (!inverse) {
      const uint8_t s = kAesSbox[x];
      // Row 0 sits in the top byte, so the factors 2, 1, 1, 3 are the first column of the mixing
      // matrix read downwards.
      column = uint32_t(AesGfMultiply(s, 2)) << 24 | uint32_t(s) << 16 | uint32_t(s) << 8 |
               AesGfMultiply(s, 3);
    } else {
      const uint8_t s = kAesInverseSbox[x];
      column = uint32_t(AesGfMultiply(s, 14)) << 24 | uint32_t(AesGfMultiply(s, 9)) << 16 |
               uint32_t(AesGfMultiply(s, 13)) << 8 | AesGfMultiply(s, 11);
    }
    // The other matrix columns are rotations of the first: table 1 holds the factors 3, 2, 1, 1.
    for (int t = 0; t < 4; ++t) tables[t][x] = AesRotr32(column, 8 * t);
  }
  return tables;
}

constexpr auto kAesEncryptTables = MakeAesColumnTables(false);
constexpr auto kAesDecryptTables = MakeAesColumnTables(true);

// Round constant i is x^(i-1) in GF(2^8), i from 1.
constexpr uint8_t kAesRoundConstants[11] = {0x00, 0x01, 0x02, 0x04, 0x08, 0x10,
                                            0x20, 0x40, 0x80, 0x1B, 0x36};

uint32_t AesLoadColumn(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void AesStoreColumn(uint8_t* p, uint32_t column) {
  p[0] = uint8_t(column >> 24);
  p[1] = uint8_t(column >> 16);
  p[2] = uint8_t(column >> 8);
  p[3] = uint8_t(column);
}

uint32_t AesSubWord(uint32_t word) {
  return uint32_t(kAesSbox[word >> 24]) << 24 | uint32_t(kAesSbox[(word >> 16) & 0xFF]) << 16 |
         uint32_t(kAesSbox[(word >> 8) & 0xFF]) << 8 | kAesSbox[word & 0xFF];
}

// InvMixColumns of a round key word: the decryption tables undo the S-box, so it goes first.
inline uint32_t AesInverseMixKey(uint32_t word) {
  const auto& t = kAesDecryptTables;
  return t[0][kAesSbox[word >> 24]] ^ t[1][kAesSbox[(word >> 16) & 0xFF]] ^ t[2][kAesSbox[(word >> 8) & 0xFF]] ^
         t[3][kAesSbox[word & 0xFF]];
}

// Rows 1 and 3 of output column c come from state columns c + 1 and c + 3 when encrypting (the
// row shift), c + 3 and c + 1 when decrypting; row 2 from c + 2 either way.
template <bool kInverse>
constexpr int kAesRow1Shift = kInverse ? 3 : 1;
template <bool kInverse>
constexpr int kAesRow3Shift = kInverse ? 1 : 3;

// The key addition ahead of the first round; roundKey is the first four words when encrypting and
// the last four when decrypting.
void AesLoadState(const uint8_t* state, const uint32_t* roundKey, uint32_t (&s)[4]) {
  for (int c = 0; c < 4; ++c) s[c] = AesLoadColumn(state + 4 * c) ^ roundKey[c];
}

template <bool kInverse>
inline void AesMiddleRound(uint32_t (&s)[4], const uint32_t* roundKey) {
  const auto& t = kInverse ? kAesDecryptTables : kAesEncryptTables;
  // Each new column draws on all four old ones, so s must stay unchanged until the loop is done.
  uint32_t next[4];
  for (int c = 0; c < 4; ++c) {
    // The inverse cipher adds the key before it unmixes the columns, but the tables unmix first.
    // Unmixing is linear, so adding an unmixed key afterwards gives the same state.
    const uint32_t key = kInverse ? AesInverseMixKey(roundKey[c]) : roundKey[c];
    next[c] = t[0][s[c] >> 24] ^ t[1][(s[(c + kAesRow1Shift<kInverse>) & 3] >> 16) & 0xFF] ^
              t[2][(s[(c + 2) & 3] >> 8) & 0xFF] ^ t[3][s[(c + kAesRow3Shift<kInverse>) & 3] & 0xFF] ^ key;
  }
  for (int c = 0; c < 4; ++c) s[c] = next[c];
}

// The last round has no column mixing: the S-box (or its inverse) and the row shift alone.
template <bool kInverse>
void AesLastRound(const uint32_t (&s)[4], const uint32_t* roundKey, uint8_t* state) {
  const auto& box = kInverse ? kAesInverseSbox : kAesSbox;
  for (int c = 0; c < 4; ++c) {
    const uint32_t column = uint32_t(box[s[c] >> 24]) << 24 |
                            uint32_t(box[(s[(c + kAesRow1Shift<kInverse>) & 3] >> 16) & 0xFF]) << 16 |
                            uint32_t(box[(s[(c + 2) & 3] >> 8) & 0xFF]) << 8 |
                            box[s[(c + kAesRow3Shift<kInverse>) & 3] & 0xFF];
    AesStoreColumn(state + 4 * c, column ^ roundKey[c]);
  }
}

}  // namespace

int AesRoundsForKeyLength(size_t keyLength) {
  switch (keyLength) {
    case 16: return 10;
    case 24: return 12;
    case 32: return 14;
    default: return 0;
  }
}

void AesExpandKey(const uint8_t* key, size_t keyLength, uint32_t* roundKeys) {
  const int nk = int(keyLength / 4);
  const int words = 4 * (AesRoundsForKeyLength(keyLength) + 1);
  for (int i = 0; i < nk; ++i) roundKeys[i] = AesLoadColumn(key + 4 * i);
  // A 16-byte key has nk = 4 and fills 44 words. Its last round constant is used at i = 40, index
  // 10, the end of the table; longer keys stop at a lower index.
  for (int i = nk; i < words; ++i) {
    uint32_t temp = roundKeys[i - 1];
    if (i % nk == 0) {
      // The word is rotated left by one byte before substitution, and the constant goes into the
      // top byte, which holds the first of the word's four key bytes.
      temp = AesSubWord((temp << 8) | (temp >> 24)) ^ uint32_t(kAesRoundConstants[i / nk]) << 24;
    } else if (nk > 6 && i % nk == 4) {
      // Only 32-byte keys (nk = 8) get here, for an extra substitution halfway between two round
      // constants, at words 12, 20 and so on.
      temp = AesSubWord(temp);
    }
    roundKeys[i] = roundKeys[i - nk] ^ temp;
  }
}

void AesEncryptBlock(uint8_t* state, const uint32_t* roundKeys, int rounds) {
  uint32_t s[4];
  AesLoadState(state, roundKeys, s);
  for (int round = 1; round < rounds; ++round) AesMiddleRound<false>(s, roundKeys + 4 * round);
  AesLastRound<false>(s, roundKeys + 4 * rounds, state);
}

void AesDecryptBlock(uint8_t* state, const uint32_t* roundKeys, int rounds) {
  uint32_t s[4];
  AesLoadState(state, roundKeys + 4 * rounds, s);
  // With 10 rounds the load took words 40 to 43, this loop runs from round 9 down to 1, and the
  // last round takes words 0 to 3 unconverted because it mixes no columns.
  for (int round = rounds - 1; round > 0; --round) AesMiddleRound<true>(s, roundKeys + 4 * round);
  AesLastRound<true>(s, roundKeys, state);
}
