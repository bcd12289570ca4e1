// Sealed payloads arrive from the network at a decoder and at our receiver tool: any bytes either
// open to a plaintext that fits in the payload or are refused, for every kind of cipher.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/BlockCipher.h"
#include "transport/crypto/Gost15.h"

namespace {

struct SealedFuzzCiphers {
  SealedFuzzCiphers() {
    uint8_t key[32];
    for (int i = 0; i < 32; ++i) key[i] = uint8_t(0xA0 + i);
    for (int i = 0; i < 3; ++i) {
      aes[i] = std::make_unique<CSoftCbcAES>(uint16_t(16 + 8 * i));
      aes[i]->SetKey(key);
    }
    gost.SetKey(key);
  }
  CBlockCipher& Pick(uint8_t selector) {
    if (selector % 4 == 3) return gost;
    return *aes[selector % 4];
  }
  std::unique_ptr<CSoftCbcAES> aes[3];
  CGOST15 gost;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static SealedFuzzCiphers ciphers;
  if (size < 1 || size > 65536) return 0;
  // The first byte picks the cipher (AES by key size, or GOST); the rest is the payload, in a
  // buffer of exactly its size.
  CBlockCipher& cipher = ciphers.Pick(data[0]);
  const uint32_t length = uint32_t(size - 1);
  std::vector<uint8_t> payload(data + 1, data + size);
  std::vector<uint8_t> opened(length > 2 ? length - 2 : 1);
  const int plain = cipher.Open(opened.data(), payload.data(), length);
  Check(plain == -1 || (plain >= 0 && uint32_t(plain) + 2 <= length && uint32_t(plain) + 2 + 15 >= length));
  // In place gives the same answer and plaintext.
  const int again = cipher.Open(payload.data(), payload.data(), length);
  Check(again == plain);
  if (plain > 0) {
    Check(memcmp(opened.data(), payload.data(), size_t(plain)) == 0);
    // What opened seals again to a payload that opens to the same bytes.
    std::vector<uint8_t> resealed(size_t(plain) + 2 + 16);
    const uint32_t sealed = cipher.SealTo(resealed.data(), opened.data(), uint32_t(plain));
    Check(sealed == length);
    std::vector<uint8_t> reopened(sealed);
    Check(cipher.Open(reopened.data(), resealed.data(), sealed) == plain);
    Check(memcmp(reopened.data(), opened.data(), size_t(plain)) == 0);
  }
  CCryptCopy copy;
  std::vector<uint8_t> copied(length + 1);
  Check(copy.Open(copied.data(), data + 1, length) == int(length));
  return 0;
}
