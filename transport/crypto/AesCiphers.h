// The AES kinds of the stream ciphers (modes "AES128", "AES192", "AES256"): CBC computed here
// (CSoftCbcAES) or by the kernel through an AF_ALG socket of type "skcipher" and name
// "cbc(aes)" (CLcaCbcAES). Start-up probes learn which key sizes the kernel serves; a size it
// does not serve gets software objects, with the same sealed payloads.
#pragma once

#include <cstdint>

#include "transport/crypto/AesBlock.h"
#include "transport/crypto/AlgKernel.h"
#include "transport/crypto/BlockCipher.h"

class StreamCipherModule;

class CCbcAES : public CBlockCipher {
 protected:
  explicit CCbcAES(uint16_t keyLength) : CBlockCipher(kCipherBlockSize, kSealTrailerSize, keyLength) {}
};

// A final partial block of r bytes is encrypted as the block (bytes XOR chaining block) with
// bytes r to 15 set to zero; decryption writes only its first r bytes but reads the source up to
// the next 16-byte boundary.
class CSoftCbcAES final : public CCbcAES {
 public:
  // keyLength 16, 24 or 32.
  explicit CSoftCbcAES(uint16_t keyLength);
  ~CSoftCbcAES() override;
  int SetKey(const uint8_t* key) override;
  uint32_t EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;
  uint32_t DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;

 private:
  uint32_t roundKeys_[64] = {};
  uint8_t rounds_;
};

// Works in dst: length bytes are moved there from src, then length rounded up to 16 bytes of dst
// go through the kernel in one send and come back in place, so dst needs that room in both
// directions. Encryption zeroes the bytes behind the data first.
class CLcaCbcAES final : public CCbcAES {
 public:
  // Opens a base socket and learns whether the kernel takes a key of bits / 8 bytes; the base
  // socket stays -1 when it does not. Silent.
  CLcaCbcAES(int bits, const AlgKernelCalls& calls = CurrentAlgKernel());
  ~CLcaCbcAES() override;
  // Reopens both sockets with the key; 0 (logged) on failure, after which the object encrypts
  // nothing until a later SetKey succeeds.
  int SetKey(const uint8_t* key) override;
  uint32_t EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;
  uint32_t DecryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv) override;

  int BaseSocket() const { return baseSocket_; }
  int OperationSocket() const { return operationSocket_; }

 private:
  uint32_t Crypt(uint32_t operation, uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t* iv);
  bool SendToKernel(uint32_t operation, uint8_t* data, uint32_t length, const uint8_t* iv);
  bool ReadFromKernel(uint8_t* data, uint32_t length);
  // After a failed send or read the operation socket may hold a stale answer: take a fresh one.
  void RenewOperationSocket();
  void CloseSockets();

  const AlgKernelCalls& calls_;
  int baseSocket_ = -1;
  int operationSocket_ = -1;
};

// The factory of modes 1 to 3: a kernel object where the start-up probe found the kernel serving
// the mode's key size, else a software object; null for any other mode.
CBlockCipher* CreateAesCipher(int mode);
// A kernel object of bits when useKernel is set and its base socket opens, else a software one.
CBlockCipher* CreateAesCipherForKeySize(bool useKernel, int bits);
// A bound AF_ALG "cbc(aes)" socket, or -1; verbose logs why it failed.
int AlgOpenCbcAes(bool verbose, const AlgKernelCalls& calls = CurrentAlgKernel());
// The start-up probe result of a key size (128, 192 or 256 bits).
bool AesKernelServes(int bits);

// The start-up of the AES kinds against the current kernel calls: registers CreateAesCipher for
// modes 1 to 3 and probes each key size, then registers one object per mode, a kernel one where
// /proc/crypto lists "cbc(aes)" and the size opens, else a software one.
void InstallAesCiphers(StreamCipherModule& module);
