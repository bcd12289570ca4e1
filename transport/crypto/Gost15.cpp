/*
 * Runs the block cipher on 64-bit halves, with substitution and linear transform merged into
 * lookup tables that are built on first use and shared by all contexts. Setting a key expands it
 * into ten encryption keys, then derives a second set in the form the decryption tables need. The
 * CBC functions pass a one-block routine to the templates of CbcChain.h. The cipher object owns
 * one context, reaches the engine through its table of operations, and yields 0 from both CBC
 * calls until SetKey has succeeded.
 */
#include "transport/crypto/Gost15.h"

#include <strings.h>

#include <bit>
#include <cstring>
#include <memory>
#include <new>

#include "transport/crypto/CbcChain.h"
#include "transport/crypto/StreamCiphers.h"

// GostLookup takes byte j of a block as bits 8j and up of the loaded word, which matches the order
// in memory only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the round tables are laid out for little-endian words");

namespace {

constexpr uint8_t kGostPi[256] = {
    0xFC, 0xEE, 0xDD, 0x11, 0xCF, 0x6E, 0x31, 0x16, 0xFB, 0xC4, 0xFA, 0xDA, 0x23, 0xC5, 0x04, 0x4D,
    0xE9, 0x77, 0xF0, 0xDB, 0x93, 0x2E, 0x99, 0xBA, 0x17, 0x36, 0xF1, 0xBB, 0x14, 0xCD, 0x5F, 0xC1,
    0xF9, 0x18, 0x65, 0x5A, 0xE2, 0x5C, 0xEF, 0x21, 0x81, 0x1C, 0x3C, 0x42, 0x8B, 0x01, 0x8E, 0x4F,
    0x05, 0x84, 0x02, 0xAE, 0xE3, 0x6A, 0x8F, 0xA0, 0x06, 0x0B, 0xED, 0x98, 0x7F, 0xD4, 0xD3, 0x1F,
    0xEB, 0x34, 0x2C, 0x51, 0xEA, 0xC8, 0x48, 0xAB, 0xF2, 0x2A, 0x68, 0xA2, 0xFD, 0x3A, 0xCE, 0xCC,
    0xB5, 0x70, 0x0E, 0x56, 0x08, 0x0C, 0x76, 0x12, 0xBF, 0x72, 0x13, 0x47, 0x9C, 0xB7, 0x5D, 0x87,
    0x15, 0xA1, 0x96, 0x29, 0x10, 0x7B, 0x9A, 0xC7, 0xF3, 0x91, 0x78, 0x6F, 0x9D, 0x9E, 0xB2, 0xB1,
    0x32, 0x75, 0x19, 0x3D, 0xFF, 0x35, 0x8A, 0x7E, 0x6D, 0x54, 0xC6, 0x80, 0xC3, 0xBD, 0x0D, 0x57,
    0xDF, 0xF5, 0x24, 0xA9, 0x3E, 0xA8, 0x43, 0xC9, 0xD7, 0x79, 0xD6, 0xF6, 0x7C, 0x22, 0xB9, 0x03,
    0xE0, 0x0F, 0xEC, 0xDE, 0x7A, 0x94, 0xB0, 0xBC, 0xDC, 0xE8, 0x28, 0x50, 0x4E, 0x33, 0x0A, 0x4A,
    0xA7, 0x97, 0x60, 0x73, 0x1E, 0x00, 0x62, 0x44, 0x1A, 0xB8, 0x38, 0x82, 0x64, 0x9F, 0x26, 0x41,
    0xAD, 0x45, 0x46, 0x92, 0x27, 0x5E, 0x55, 0x2F, 0x8C, 0xA3, 0xA5, 0x7D, 0x69, 0xD5, 0x95, 0x3B,
    0x07, 0x58, 0xB3, 0x40, 0x86, 0xAC, 0x1D, 0xF7, 0x30, 0x37, 0x6B, 0xE4, 0x88, 0xD9, 0xE7, 0x89,
    0xE1, 0x1B, 0x83, 0x49, 0x4C, 0x3F, 0xF8, 0xFE, 0x8D, 0x53, 0xAA, 0x90, 0xCA, 0xD8, 0x85, 0x61,
    0x20, 0x71, 0x67, 0xA4, 0x2D, 0x2B, 0x09, 0x5B, 0xCB, 0x9B, 0x25, 0xD0, 0xBE, 0xE5, 0x6C, 0x52,
    0x59, 0xA6, 0x74, 0xD2, 0xE6, 0xF4, 0xB4, 0xC0, 0xD1, 0x66, 0xAF, 0xC2, 0x39, 0x4B, 0x63, 0xB6};

// The coefficients of the standard's linear function l, for bytes 0 (a15) to 15 (a0).
constexpr uint8_t kGostLinear[16] = {148, 32, 133, 16, 194, 192, 1, 251, 1, 192, 194, 16, 133, 32, 148, 1};

// Multiplication in GF(2^8) modulo x^8 + x^7 + x^6 + x + 1.
uint8_t GostMultiply(uint8_t a, uint8_t b) {
  // Shift-and-add, one bit of b at a time. 0xC3 is the modulus without its x^8 term, so doubling
  // 0x80 wraps to 0xC3: GostMultiply(0x80, 2) is 0xC3.
  uint8_t product = 0;
  while (b) {
    if (b & 1) product ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0xC3 : 0));
    b >>= 1;
  }
  return product;
}

// L: sixteen steps of R, each shifting the bytes one place towards the end and putting l of the
// block in front.
void GostLinear(uint8_t* block) {
  for (int step = 0; step < 16; ++step) {
    uint8_t sum = 0;
    // The sum needs all sixteen old bytes, so it is finished before the shift drops byte 15.
    for (int i = 0; i < 16; ++i) sum ^= GostMultiply(block[i], kGostLinear[i]);
    memmove(block + 1, block, 15);
    block[0] = sum;
  }
}

// L^-1: sixteen steps of R^-1, each shifting the bytes one place towards the front and putting
// l of (bytes 1 to 15, byte 0) at the end.
void GostLinearInverse(uint8_t* block) {
  for (int step = 0; step < 16; ++step) {
    const uint8_t first = block[0];
    memmove(block, block + 1, 15);
    // The coefficient of byte 15 is 1, so the byte that R dropped is the front byte XOR the
    // weighted sum of the other fifteen. The front byte is saved first because the shift
    // overwrites it.
    uint8_t sum = GostMultiply(first, kGostLinear[15]);
    for (int i = 0; i < 15; ++i) sum ^= GostMultiply(block[i], kGostLinear[i]);
    block[15] = sum;
  }
}

// Each entry as its two 8-byte halves, loaded as little-endian words like the blocks are.
struct GostTables {
  uint8_t piInverse[256];
  uint64_t encryptLow[16][256], encryptHigh[16][256];
  uint64_t decryptLow[16][256], decryptHigh[16][256];
  uint64_t constantLow[32], constantHigh[32];
};

uint64_t GostLoadWord(const uint8_t* bytes) {
  uint64_t word;
  memcpy(&word, bytes, sizeof(word));
  return word;
}

GostTables* BuildGostTables() {
  auto* tables = new GostTables;
  // Relies on kGostPi being a permutation: a value missing from it would leave its inverse entry
  // unset, as the tables are not zeroed when allocated.
  for (int v = 0; v < 256; ++v) tables->piInverse[kGostPi[v]] = uint8_t(v);
  for (int j = 0; j < 16; ++j) {
    for (int v = 0; v < 256; ++v) {
      uint8_t block[16] = {};
      // L is linear over XOR, so L of a whole substituted block is the XOR of L applied to each
      // substituted byte alone in its position. Each entry holds one such 16-byte result, which
      // turns a round into sixteen lookups.
      block[j] = kGostPi[v];
      GostLinear(block);
      tables->encryptLow[j][v] = GostLoadWord(block);
      tables->encryptHigh[j][v] = GostLoadWord(block + 8);
      // GostLinear has spread the single byte over all sixteen positions, so the block must be
      // cleared before the inverse entry is built.
      memset(block, 0, sizeof(block));
      block[j] = tables->piInverse[v];
      GostLinearInverse(block);
      tables->decryptLow[j][v] = GostLoadWord(block);
      tables->decryptHigh[j][v] = GostLoadWord(block + 8);
    }
  }
  for (int i = 0; i < 32; ++i) {
    uint8_t block[16] = {};
    // The constant C(i + 1) is L of the number i + 1, written in the last byte, the least
    // significant one. Entry 0 therefore holds C(1).
    block[15] = uint8_t(i + 1);
    GostLinear(block);
    tables->constantLow[i] = GostLoadWord(block);
    tables->constantHigh[i] = GostLoadWord(block + 8);
  }
  return tables;
}

// Made on first use, read-only after; never freed (cipher objects may outlive static teardown).
const GostTables& GostTable() {
  // Initialisation of a local static runs once even when several threads arrive together; the
  // others wait for the finished tables.
  static const GostTables* const tables = BuildGostTables();
  return *tables;
}

struct GostHalves {
  uint64_t low, high;
};

GostHalves GostLoad(const uint8_t* bytes) { return {GostLoadWord(bytes), GostLoadWord(bytes + 8)}; }

void GostStore(GostHalves x, uint8_t* bytes) {
  memcpy(bytes, &x.low, 8);
  memcpy(bytes + 8, &x.high, 8);
}

// The XOR over the 16 byte positions j of table[j][byte j of x].
inline GostHalves GostLookup(const uint64_t (&low)[16][256], const uint64_t (&high)[16][256], GostHalves x) {
  GostHalves sum = {0, 0};
  for (int j = 0; j < 8; ++j) {
    const uint8_t byte = uint8_t(x.low >> (8 * j));
    sum.low ^= low[j][byte];
    sum.high ^= high[j][byte];
  }
  for (int j = 0; j < 8; ++j) {
    const uint8_t byte = uint8_t(x.high >> (8 * j));
    // The high word holds bytes 8 to 15 of the block, hence the tables from j + 8.
    sum.low ^= low[j + 8][byte];
    sum.high ^= high[j + 8][byte];
  }
  return sum;
}

inline GostHalves GostXor(GostHalves a, GostHalves b) { return {a.low ^ b.low, a.high ^ b.high}; }

GostHalves GostSubstitute(GostHalves x, const uint8_t* table) {
  uint8_t bytes[16];
  GostStore(x, bytes);
  for (uint8_t& byte : bytes) byte = table[byte];
  return GostLoad(bytes);
}

void GostDecryptionKeysFrom(const GostTables& tables, Gost15RoundKeys& keys) {
  // L^-1 of keys 2 to 9, as the XOR over j of D[j][pi(byte j)].
  for (int i = 1; i < kGost15RoundKeys - 1; ++i) {
    // The decryption tables apply the inverse substitution before L^-1. Substituting with pi first
    // cancels it, leaving L^-1 alone. Keys 1 and 10 are skipped because decryption XORs them
    // outside the table rounds. The input must be untransformed encryption keys, as a second pass
    // would apply L^-1 again.
    const GostHalves key = GostSubstitute(GostLoad(keys.bytes[i]), kGostPi);
    GostStore(GostLookup(tables.decryptLow, tables.decryptHigh, key), keys.bytes[i]);
  }
}

inline void GostEncryptWith(const GostTables& tables, const Gost15RoundKeys& keys, uint8_t* block) {
  GostHalves x = GostLoad(block);
  // Nine full rounds use keys 1 to 9; the tenth key is only XORed in.
  for (int i = 0; i < kGost15RoundKeys - 1; ++i) {
    x = GostLookup(tables.encryptLow, tables.encryptHigh, GostXor(x, GostLoad(keys.bytes[i])));
  }
  GostStore(GostXor(x, GostLoad(keys.bytes[kGost15RoundKeys - 1])), block);
}

inline void GostDecryptWith(const GostTables& tables, const Gost15RoundKeys& keys, uint8_t* block) {
  // Undoing a round means XOR, L^-1, then inverse substitution, but the tables do the substitution
  // first. The pi here cancels the one inside the first lookup, so x becomes L^-1(block XOR K10).
  GostHalves x = GostSubstitute(GostXor(GostLoad(block), GostLoad(keys.bytes[kGost15RoundKeys - 1])), kGostPi);
  x = GostLookup(tables.decryptLow, tables.decryptHigh, x);
  for (int i = kGost15RoundKeys - 2; i >= 1; --i) {
    // Because L^-1 is linear, XORing L^-1(K) after the lookup equals XORing K before L^-1. That
    // lets the inverse substitution of one round and the L^-1 of the next share a lookup, for keys
    // 9 down to 2.
    x = GostXor(GostLookup(tables.decryptLow, tables.decryptHigh, x), GostLoad(keys.bytes[i]));
  }
  // The last inverse substitution has no L^-1 after it, so it uses the bare table and the plain
  // first key.
  GostStore(GostXor(GostSubstitute(x, tables.piInverse), GostLoad(keys.bytes[0])), block);
}

}  // namespace

const Gost15EngineOps Gost15Engine = {Gost15EncryptCbc, Gost15DecryptCbc, Gost15SetKey, Gost15NewContext,
                                      Gost15FreeContext};

uint8_t Gost15Pi(uint8_t value) { return kGostPi[value]; }

uint8_t Gost15PiInverse(uint8_t value) { return GostTable().piInverse[value]; }

void Gost15Constant(int index, uint8_t out[16]) {
  const GostTables& tables = GostTable();
  GostStore({tables.constantLow[index - 1], tables.constantHigh[index - 1]}, out);
}

void Gost15ExpandKey(Gost15RoundKeys& keys, const uint8_t* key) {
  const GostTables& tables = GostTable();
  GostHalves a1 = GostLoad(key);
  GostHalves a0 = GostLoad(key + 16);
  GostStore(a1, keys.bytes[0]);
  GostStore(a0, keys.bytes[1]);
  // Each pass runs eight Feistel steps and stores a pair: constants C(1) to C(8) lead to keys 3
  // and 4, and C(25) to C(32) to keys 9 and 10. The first two keys are the halves of the key
  // itself.
  for (int i = 1; i <= 4; ++i) {
    for (int k = 8 * (i - 1); k < 8 * i; ++k) {
      // (a1, a0) -> (LSX[Ck](a1) ^ a0, a1)
      const GostHalves constant = {tables.constantLow[k], tables.constantHigh[k]};
      const GostHalves next = GostXor(GostLookup(tables.encryptLow, tables.encryptHigh, GostXor(a1, constant)), a0);
      a0 = a1;
      a1 = next;
    }
    GostStore(a1, keys.bytes[2 * i]);
    GostStore(a0, keys.bytes[2 * i + 1]);
  }
}

void Gost15SetDecryptionKey(Gost15RoundKeys& keys, const uint8_t* key) {
  // The expansion is done in the caller's key set and then converted there, so no encryption keys
  // remain for keys 2 to 9.
  Gost15ExpandKey(keys, key);
  GostDecryptionKeysFrom(GostTable(), keys);
}

void Gost15SetKeyInPlace(Gost15Context& context, const uint8_t* key) {
  Gost15ExpandKey(context.encryption, key);
  // Copied before the conversion, so the encryption set keeps its plain round keys.
  context.decryption = context.encryption;
  GostDecryptionKeysFrom(GostTable(), context.decryption);
}

Gost15Context* Gost15SetKey(Gost15Context* context, const uint8_t* key) {
  // An existing context is rekeyed in place and the same pointer comes back; only a null one leads
  // to an allocation, which may fail and return null.
  if (!context) context = Gost15NewContext();
  if (context) Gost15SetKeyInPlace(*context, key);
  return context;
}

void Gost15EncryptBlock(const Gost15RoundKeys& encryptionKeys, uint8_t* block) {
  GostEncryptWith(GostTable(), encryptionKeys, block);
}

// Takes keys converted by Gost15SetDecryptionKey or Gost15SetKeyInPlace; plain encryption keys
// would give a wrong block.
void Gost15DecryptBlock(const Gost15RoundKeys& decryptionKeys, uint8_t* block) {
  GostDecryptWith(GostTable(), decryptionKeys, block);
}

uint32_t Gost15EncryptCbc(Gost15Context* context, uint8_t* dst, const uint8_t* src, uint32_t length,
                          const uint8_t* iv) {
  // The tables are fetched once per call rather than for each block. The context is dereferenced
  // unconditionally, so callers must pass a non-null, keyed one.
  const GostTables& tables = GostTable();
  const Gost15RoundKeys& keys = context->encryption;
  return CbcEncrypt([&](uint8_t* block) { GostEncryptWith(tables, keys, block); }, dst, src, length, iv);
}

uint32_t Gost15DecryptCbc(Gost15Context* context, uint8_t* dst, const uint8_t* src, uint32_t length,
                          const uint8_t* iv) {
  const GostTables& tables = GostTable();
  const Gost15RoundKeys& keys = context->decryption;
  return CbcDecrypt([&](uint8_t* block) { GostDecryptWith(tables, keys, block); }, dst, src, length, iv);
}

Gost15Context* Gost15NewContext() {
  Gost15Context* context = new (std::nothrow) Gost15Context;
  if (context) memset(context, 0, sizeof(*context));
  return context;
}

void Gost15FreeContext(Gost15Context* context) {
  if (!context) return;
  // Wiped before delete, since freed heap memory would otherwise still hold the round keys.
  explicit_bzero(context, sizeof(*context));
  delete context;
}

// ---- The cipher object.

CGOST15::~CGOST15() {
  if (context_) Gost15Engine.freeContext(context_);
  // The base class keeps its own copy of the raw key and its destructor does not clear it.
  explicit_bzero(key_, sizeof(key_));
}

int CGOST15::SetKey(const uint8_t* key) {
  KeepKey(key);
  // Passing the present context lets the engine reuse it, so assigning the result never loses an
  // earlier one.
  context_ = Gost15Engine.setKey(context_, key_);
  return context_ ? 1 : 0;
}

uint32_t CGOST15::EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) {
  // This 0 makes SealTo return 0 for a non-empty plaintext; the same test in DecryptCbc makes Open
  // return -1 for a non-empty ciphertext.
  if (!context_) return 0;
  return Gost15Engine.encryptCbc(context_, dst, src, length, iv);
}

uint32_t CGOST15::DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) {
  if (!context_) return 0;
  return Gost15Engine.decryptCbc(context_, dst, src, length, iv);
}

// Returns null instead of throwing when memory runs out.
CBlockCipher* CreateGostCipher(int) { return new (std::nothrow) CGOST15; }

void InstallGostCipher(StreamCipherModule& module) {
  module.RegisterCipherFactory(CreateGostCipher, kGost15Mode);
  // The object is adopted without a key, so it encrypts nothing until SetKey or SetPassphrase is
  // called on it.
  module.AdoptCipher(std::make_unique<CGOST15>(), kGost15Mode);
}
