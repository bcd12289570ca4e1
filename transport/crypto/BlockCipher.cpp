/*
 * Seals a plaintext by encrypting it and appending a two-byte trailer, and opens it by decrypting
 * and comparing check values. In the base class SealInPlace and SealHeadBody both lead to SealTo,
 * so a cipher kind need only supply SetKey, EncryptCbc and DecryptCbc. A key has to be set first,
 * directly or through SetPassphrase. The copying cipher overrides the sealing methods, so its
 * output is the plaintext alone.
 */
#include "transport/crypto/BlockCipher.h"

#include <strings.h>

#include <cstring>

#include "transport/crypto/KeyDerivation.h"

namespace {

// memmove that takes empty (possibly null) ranges.
void SealMoveBytes(uint8_t* dst, const uint8_t* src, uint32_t length) {
  if (length > 0) memmove(dst, src, length);
}

void SealCopyHeadThenBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                      uint32_t bodyLength) {
  SealMoveBytes(dst, head, headLength);
  SealMoveBytes(dst + headLength, body, bodyLength);
}

}  // namespace

uint32_t SealCheckWord(const uint8_t* data, uint32_t length) {
  uint32_t word = kSealCheckSeed;
  // From the seed, a single byte 0x01 gives 0x3C6EF373 after the rotation and 0x3C6EF374 after the
  // addition, so its check value is 0x374.
  for (uint32_t i = 0; i < length; ++i) word = ((word << 1) | (word >> 31)) + data[i];
  return word;
}

uint32_t WriteSealTrailer(uint8_t* buffer, uint32_t plainLength, uint32_t cipherLength, uint32_t check) {
  buffer[cipherLength] = uint8_t(check);
  // The pad count is at most 15 and fits the upper four bits: 1 plaintext byte with check value
  // 0x374 has pad 15, and the trailer is 0x74, 0xF3.
  buffer[cipherLength + 1] = uint8_t(((cipherLength - plainLength) << 12 | (check & 0xFFF)) >> 8);
  return cipherLength + kSealTrailerSize;
}

// A 24-byte cipher also counts as long: it is given the 32-byte key, of which KeepKey copies the
// first 24 bytes.
CBlockCipher::CBlockCipher(uint16_t blockSize, uint16_t trailerSize, uint16_t keyLength)
    : blockSize_(blockSize),
      trailerSize_(trailerSize),
      keyLength_(keyLength),
      longKey_(keyLength != 0 && keyLength != 16 ? 1 : 0) {}

void CBlockCipher::KeepKey(const uint8_t* key) { memcpy(key_, key, keyLength_); }

uint32_t CBlockCipher::SealInPlace(uint8_t* buffer, uint32_t length) { return SealTo(buffer, buffer, length); }

uint32_t CBlockCipher::SealTo(uint8_t* dst, const uint8_t* src, uint32_t length) {
  // Taken before encrypting, because with dst equal to src the plaintext is overwritten.
  const uint32_t check = SealCheckWord(src, length);
  const uint32_t cipherLength = EncryptCbc(dst, src, length, nullptr);
  // A payload the cipher failed on would go out as garbage that opens as nothing.
  if (length > 0 && cipherLength == 0) return 0;
  return WriteSealTrailer(dst, length, cipherLength, check);
}

uint32_t CBlockCipher::SealHeadBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                                    uint32_t bodyLength) {
  SealCopyHeadThenBody(dst, head, headLength, body, bodyLength);
  return SealInPlace(dst, headLength + bodyLength);
}

int CBlockCipher::Open(uint8_t* dst, const uint8_t* src, uint32_t length) {
  if (length < kSealTrailerSize || (length - kSealTrailerSize) % kCipherBlockSize != 0) return -1;
  const uint32_t trailer = uint32_t(src[length - 2]) | uint32_t(src[length - 1]) << 8;
  const uint32_t cipherLength = length - kSealTrailerSize;
  const uint32_t pad = trailer >> 12;
  // Only a payload of just the trailer can fail here, since any other has at least 16 ciphertext
  // bytes; without the test plainLength would wrap below zero.
  if (pad > cipherLength) return -1;
  if (cipherLength > 0 && DecryptCbc(dst, src, cipherLength, nullptr) != cipherLength) return -1;
  const uint32_t plainLength = cipherLength - pad;
  // The check runs on the decrypted bytes, so dst has already been written when this returns -1.
  return (SealCheckWord(dst, plainLength) & 0xFFF) == (trailer & 0xFFF) ? int(plainLength) : -1;
}

int CBlockCipher::SetPassphrase(const char* passPhrase) {
  uint8_t key[kLongKeySize];
  DeriveKey(longKey_, passPhrase, key);
  const int result = SetKey(key);
  // A plain memset of a buffer about to go out of scope may be optimised away; explicit_bzero is
  // not.
  explicit_bzero(key, sizeof(key));
  return result;
}

uint32_t CCryptCopy::EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t*) {
  SealMoveBytes(dst, src, length);
  return length;
}

uint32_t CCryptCopy::DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t*) {
  SealMoveBytes(dst, src, length);
  return length;
}

uint32_t CCryptCopy::SealInPlace(uint8_t*, uint32_t length) { return length; }

// The base version would append a trailer, which this mode's Open would hand back as data.
uint32_t CCryptCopy::SealTo(uint8_t* dst, const uint8_t* src, uint32_t length) {
  SealMoveBytes(dst, src, length);
  return length;
}

uint32_t CCryptCopy::SealHeadBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                                  uint32_t bodyLength) {
  SealCopyHeadThenBody(dst, head, headLength, body, bodyLength);
  return headLength + bodyLength;
}

int CCryptCopy::Open(uint8_t* dst, const uint8_t* src, uint32_t length) {
  SealMoveBytes(dst, src, length);
  return int(length);
}
