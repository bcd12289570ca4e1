// The "GOST15" stream cipher: the 128-bit block cipher of GOST R 34.12-2015 ("Kuznyechik") with
// its 256-bit key, in CBC mode. Blocks and keys are byte strings in the standard's written order,
// the first byte the most significant (the standard's a15; the first key byte is the first byte
// of K1), so the standard's test example holds as printed.
//
// The engine runs on tables made once from the standard: each round is 16 reads of two 8-byte
// halves from E (the substitution folded into the linear transform L), decryption the same with
// D (the inverse substitution folded into L^-1) and decryption round keys passed through L^-1.
// The tables are indexed by secret bytes, so the cipher is only as constant-time as the cache
// lets it be.
#pragma once

#include <cstddef>
#include <cstdint>

#include "transport/crypto/BlockCipher.h"

class StreamCipherModule;

constexpr size_t kGost15KeyLength = 32;
constexpr int kGost15RoundKeys = 10;
constexpr int kGost15Mode = 4;

// Ten round keys of 16 bytes each.
struct Gost15RoundKeys {
  alignas(8) uint8_t bytes[kGost15RoundKeys][16];
};

// The key context of one cipher object (320 bytes).
struct Gost15Context {
  Gost15RoundKeys encryption;  // K1 to K10
  Gost15RoundKeys decryption;  // K1, L^-1(K2) to L^-1(K9), K10
};
static_assert(sizeof(Gost15Context) == 320);

// The engine operations the cipher object goes through.
struct Gost15EngineOps {
  uint32_t (*encryptCbc)(Gost15Context* context, uint8_t* dst, const uint8_t* src, uint32_t length,
                         const uint8_t* iv);
  uint32_t (*decryptCbc)(Gost15Context* context, uint8_t* dst, const uint8_t* src, uint32_t length,
                         const uint8_t* iv);
  Gost15Context* (*setKey)(Gost15Context* context, const uint8_t* key);
  Gost15Context* (*newContext)();
  void (*freeContext)(Gost15Context* context);
};
// Bound to the software engine below.
extern const Gost15EngineOps Gost15Engine;

// The substitution of the standard and its inverse.
uint8_t Gost15Pi(uint8_t value);
uint8_t Gost15PiInverse(uint8_t value);
// The iteration constant C(index), index 1 to 32.
void Gost15Constant(int index, uint8_t out[16]);

// The ten encryption round keys of the 32-byte key.
void Gost15ExpandKey(Gost15RoundKeys& keys, const uint8_t* key);
// With a null context a new one (null when none could be had); fills both key sets.
Gost15Context* Gost15SetKey(Gost15Context* context, const uint8_t* key);
void Gost15SetKeyInPlace(Gost15Context& context, const uint8_t* key);
// The decryption round keys alone, for a decrypt-only key set.
void Gost15SetDecryptionKey(Gost15RoundKeys& keys, const uint8_t* key);
// One block in place.
void Gost15EncryptBlock(const Gost15RoundKeys& encryptionKeys, uint8_t* block);
void Gost15DecryptBlock(const Gost15RoundKeys& decryptionKeys, uint8_t* block);
// CBC as the stream ciphers take it (CbcChain.h); both return length rounded up to 16.
uint32_t Gost15EncryptCbc(Gost15Context* context, uint8_t* dst, const uint8_t* src, uint32_t length,
                          const uint8_t* iv);
uint32_t Gost15DecryptCbc(Gost15Context* context, uint8_t* dst, const uint8_t* src, uint32_t length,
                          const uint8_t* iv);
// A zeroed context, or null; release wipes it.
Gost15Context* Gost15NewContext();
void Gost15FreeContext(Gost15Context* context);

class CGOST15 final : public CBlockCipher {
 public:
  CGOST15() : CBlockCipher(kCipherBlockSize, kSealTrailerSize, kGost15KeyLength) {}
  ~CGOST15() override;
  // Keeps the key; the first call makes the context, later ones reuse it. 1 when the object has
  // a context, else 0.
  int SetKey(const uint8_t* key) override;
  // Need a keyed object: 0 (nothing written) without one.
  uint32_t EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;
  uint32_t DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;

  const Gost15Context* Context() const { return context_; }

 private:
  Gost15Context* context_ = nullptr;
};

// The factory of mode 4 (the mode is not looked at): a new unkeyed CGOST15.
CBlockCipher* CreateGostCipher(int mode);
// Registers the factory and one object for mode 4, kept as long as the module lives.
void InstallGostCipher(StreamCipherModule& module);
