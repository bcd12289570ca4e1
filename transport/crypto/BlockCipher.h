// The stream ciphers' common interface and the sealed payload they all write.
//
// A sealed payload of n plaintext bytes (m = n rounded up to 16, p = m - n):
//   [0, m)   CBC ciphertext of the plaintext completed to m bytes, zero IV for every payload
//   m        check value bits 0-7
//   m + 1    bits 4-7 pad count p, bits 0-3 check value bits 8-11
// The check value is the low 12 bits of an accumulator that starts at kSealCheckSeed and, for
// each plaintext byte, is rotated left by one bit and has the byte added.
//
// The decoder reads exactly these bytes, which is why they stay as they are: the same IV for
// every payload (equal plaintexts give equal ciphertexts), a 12-bit check instead of a MAC (it
// catches accidents, not forgery), and keys from one hash pass (KeyDerivation.h).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kSealCheckSeed = 0x9E3779B9;
constexpr uint32_t kSealTrailerSize = 2;
constexpr uint32_t kCipherBlockSize = 16;

// The check accumulator after all bytes; the check value is its low 12 bits.
uint32_t SealCheckWord(const uint8_t* data, uint32_t length);
// Writes the trailer at buffer[cipherLength] and returns cipherLength + 2.
uint32_t WriteSealTrailer(uint8_t* buffer, uint32_t plainLength, uint32_t cipherLength, uint32_t check);

class CBlockCipher {
 public:
  virtual ~CBlockCipher() = default;
  CBlockCipher(const CBlockCipher&) = delete;
  CBlockCipher& operator=(const CBlockCipher&) = delete;

  // Takes KeyLength() bytes of key; 1 on success, 0 on failure.
  virtual int SetKey(const uint8_t* key) = 0;
  // CBC over length bytes of src into dst (dst may equal src); iv is 16 bytes or null for a zero
  // vector. A final partial block is completed as each kind says; dst takes length rounded up to
  // 16 bytes. Returns that rounded length, 0 when the cipher fails (and for length 0).
  virtual uint32_t EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) = 0;
  virtual uint32_t DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) = 0;

  // Sealing: the output needs room for length rounded up to 16, plus 2. Returns the sealed
  // length, or 0 when the cipher failed on a non-empty plaintext (nothing to send).
  virtual uint32_t SealInPlace(uint8_t* buffer, uint32_t length);
  virtual uint32_t SealTo(uint8_t* dst, const uint8_t* src, uint32_t length);
  // Copies head, then body behind it, to dst and seals them in place. Either may overlap dst,
  // but the body may not lie where the head is copied to.
  virtual uint32_t SealHeadBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                                uint32_t bodyLength);
  // Opens a sealed payload of length bytes into dst (room for length - 2; dst may equal src).
  // Returns the plaintext length, or -1 for anything that is not a valid sealed payload.
  virtual int Open(uint8_t* dst, const uint8_t* src, uint32_t length);

  // Derives the key of this cipher's key number from the pass phrase and sets it.
  int SetPassphrase(const char* passPhrase);

  uint16_t BlockSize() const { return blockSize_; }
  uint16_t TrailerSize() const { return trailerSize_; }
  uint16_t KeyLength() const { return keyLength_; }
  // 1: the cipher takes key 2 (32 bytes, SHA-256); 0: key 1 (16 bytes, MD5).
  uint8_t LongKey() const { return longKey_; }

 protected:
  CBlockCipher(uint16_t blockSize, uint16_t trailerSize, uint16_t keyLength);
  // Copies KeyLength() bytes into key_.
  void KeepKey(const uint8_t* key);

  uint8_t key_[32] = {};

 private:
  uint16_t blockSize_;
  uint16_t trailerSize_;
  uint16_t keyLength_;
  uint8_t longKey_;
};

// The cipher of mode "none": copies, adds no trailer and checks nothing.
class CCryptCopy final : public CBlockCipher {
 public:
  CCryptCopy() : CBlockCipher(1, 0, 0) {}
  int SetKey(const uint8_t*) override { return 1; }
  uint32_t EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;
  uint32_t DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;
  uint32_t SealInPlace(uint8_t* buffer, uint32_t length) override;
  uint32_t SealTo(uint8_t* dst, const uint8_t* src, uint32_t length) override;
  uint32_t SealHeadBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                        uint32_t bodyLength) override;
  int Open(uint8_t* dst, const uint8_t* src, uint32_t length) override;
};
