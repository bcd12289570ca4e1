// CBC over 16-byte blocks around a one-block cipher, for the software ciphers. A final partial
// block of r bytes is encrypted as (its r bytes XOR the chaining block) followed by 16 - r
// zero bytes; its decryption writes only r bytes but reads the whole 16-byte ciphertext block.
// Both take dst == src; both return length rounded up to 16 (0 for length 0).
#pragma once

#include <strings.h>

#include <cstdint>
#include <cstring>

#include "transport/crypto/BlockCipher.h"

inline uint32_t CbcRoundUpToBlock(uint32_t length) {
  return (length + kCipherBlockSize - 1) & ~(kCipherBlockSize - 1);
}

// encryptBlock(uint8_t* block) encrypts 16 bytes in place. iv null: a zero chaining block.
template <typename EncryptBlock>
uint32_t CbcEncrypt(EncryptBlock&& encryptBlock, uint8_t* dst, const uint8_t* src, uint32_t length,
                    const uint8_t* iv) {
  const uint8_t* chain = iv;
  uint8_t block[kCipherBlockSize];
  uint32_t done = 0;
  for (; done + kCipherBlockSize <= length; done += kCipherBlockSize) {
    memcpy(block, src + done, kCipherBlockSize);
    if (chain) {
      for (uint32_t i = 0; i < kCipherBlockSize; ++i) block[i] ^= chain[i];
    }
    encryptBlock(block);
    memcpy(dst + done, block, kCipherBlockSize);
    chain = dst + done;
  }
  const uint32_t rest = length - done;
  if (rest > 0) {
    // Only the data bytes are read: the rest of the cipher input is zero whatever follows them.
    memset(block, 0, sizeof(block));
    memcpy(block, src + done, rest);
    if (chain) {
      for (uint32_t i = 0; i < rest; ++i) block[i] ^= chain[i];
    }
    encryptBlock(block);
    memcpy(dst + done, block, kCipherBlockSize);
  }
  explicit_bzero(block, sizeof(block));
  return CbcRoundUpToBlock(length);
}

// decryptBlock(uint8_t* block) decrypts 16 bytes in place.
template <typename DecryptBlock>
uint32_t CbcDecrypt(DecryptBlock&& decryptBlock, uint8_t* dst, const uint8_t* src, uint32_t length,
                    const uint8_t* iv) {
  uint8_t previous[kCipherBlockSize] = {};
  bool havePrevious = iv != nullptr;
  if (havePrevious) memcpy(previous, iv, kCipherBlockSize);
  uint8_t ciphertext[kCipherBlockSize];
  uint8_t block[kCipherBlockSize];
  for (uint32_t done = 0; done < length; done += kCipherBlockSize) {
    // Saved before dst (which may be src) is written, so chaining always uses ciphertext.
    memcpy(ciphertext, src + done, kCipherBlockSize);
    memcpy(block, ciphertext, kCipherBlockSize);
    decryptBlock(block);
    if (havePrevious) {
      for (uint32_t i = 0; i < kCipherBlockSize; ++i) block[i] ^= previous[i];
    }
    const uint32_t rest = length - done;
    memcpy(dst + done, block, rest < kCipherBlockSize ? rest : kCipherBlockSize);
    memcpy(previous, ciphertext, kCipherBlockSize);
    havePrevious = true;
  }
  explicit_bzero(block, sizeof(block));
  return CbcRoundUpToBlock(length);
}
