/*
 * Checks the software AES three ways: published vectors, fixed answers for the edge cases, and
 * 1000 seeded cases against libcrypto. HexBytes turns the vector texts into bytes, KeyedSoftAes
 * makes a cipher for the key's length, and each result is compared with the expected bytes. The
 * seeded test draws its inputs from one fixed seed and runs them through OracleCbc as well, so a
 * failure comes back on the next run with the same round number.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/CryptoTestSupport.h"
#include "transport/crypto/AesBlock.h"
#include "transport/crypto/AesCiphers.h"

namespace {

// Four blocks, so the vectors also cover chaining; HexBytes drops the blanks.
const char* const kAesPlainCbc =
    "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51 "
    "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710";
const char* const kAesIvCbc = "000102030405060708090a0b0c0d0e0f";

struct AesVector {
  const char* name;
  const char* key;
  const char* iv;  // null: one block of the cipher alone
  const char* plain;
  const char* cipher;
};

const AesVector kAesVectors[] = {
    // FIPS 197 appendix C.
    {"C.1", "000102030405060708090a0b0c0d0e0f", nullptr, "00112233445566778899aabbccddeeff",
     "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"C.2", "000102030405060708090a0b0c0d0e0f1011121314151617", nullptr, "00112233445566778899aabbccddeeff",
     "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"C.3", "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", nullptr,
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089"},
    // SP 800-38A F.2.1, F.2.3, F.2.5.
    {"F.2.1", "2b7e151628aed2a6abf7158809cf4f3c", kAesIvCbc, kAesPlainCbc,
     "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
     "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
    {"F.2.3", "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b", kAesIvCbc, kAesPlainCbc,
     "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
     "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
    {"F.2.5", "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", kAesIvCbc, kAesPlainCbc,
     "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
     "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
};

// The key's size picks the AES variant, so the key must be 16, 24 or 32 bytes long.
std::unique_ptr<CSoftCbcAES> KeyedSoftAes(const std::vector<uint8_t>& key) {
  auto cipher = std::make_unique<CSoftCbcAES>(uint16_t(key.size()));
  EXPECT_EQ(cipher->SetKey(key.data()), 1);
  return cipher;
}

TEST(SoftAes, PublishedVectorsHoldBothWaysInPlaceAndBetweenBuffers) {
  for (const AesVector& v : kAesVectors) {
    const std::vector<uint8_t> key = HexBytes(v.key);
    const std::vector<uint8_t> plain = HexBytes(v.plain);
    const std::vector<uint8_t> cipherText = HexBytes(v.cipher);
    if (!v.iv) {
      // The buffer has room for the longest schedule; the round count tells the block functions
      // how much of it to use.
      uint32_t roundKeys[kAesMaxRoundKeyWords];
      AesExpandKey(key.data(), key.size(), roundKeys);
      const int rounds = AesRoundsForKeyLength(key.size());
      std::vector<uint8_t> block = plain;
      AesEncryptBlock(block.data(), roundKeys, rounds);
      EXPECT_EQ(block, cipherText) << v.name;
      AesDecryptBlock(block.data(), roundKeys, rounds);
      EXPECT_EQ(block, plain) << v.name;
      continue;
    }
    const std::vector<uint8_t> iv = HexBytes(v.iv);
    const auto owned = KeyedSoftAes(key);
    CSoftCbcAES& cipher = *owned;
    const uint32_t length = uint32_t(plain.size());
    std::vector<uint8_t> out(plain.size());
    EXPECT_EQ(cipher.EncryptCbc(out.data(), plain.data(), length, iv.data()), length);
    EXPECT_EQ(out, cipherText) << v.name << " encrypt";
    std::vector<uint8_t> inPlace = plain;
    cipher.EncryptCbc(inPlace.data(), inPlace.data(), length, iv.data());
    EXPECT_EQ(inPlace, cipherText) << v.name << " encrypt in place";
    // Starts from the published ciphertext rather than our own output, so that an error made alike
    // in both directions cannot cancel out.
    EXPECT_EQ(cipher.DecryptCbc(out.data(), cipherText.data(), length, iv.data()), length);
    EXPECT_EQ(out, plain) << v.name << " decrypt";
    cipher.DecryptCbc(inPlace.data(), inPlace.data(), length, iv.data());
    EXPECT_EQ(inPlace, plain) << v.name << " decrypt in place";
  }
}

// Bytes 16 to 19 are chained with the first ciphertext block, and the other 12 input bytes of the
// last block are zero. Padding the plain text with zeros before the chaining would give another
// second block, so the fixed hex pins the order.
TEST(SoftAes, APartialLastBlockIsCompletedWithZerosAfterChaining) {
  const auto owned = KeyedSoftAes(HexBytes("000102030405060708090a0b0c0d0e0f"));
  CSoftCbcAES& cipher = *owned;
  std::vector<uint8_t> source(32, 0xEE);  // what follows the 20 data bytes must not matter
  for (uint8_t i = 0; i < 20; ++i) source[i] = i;
  std::vector<uint8_t> out(32);
  EXPECT_EQ(cipher.EncryptCbc(out.data(), source.data(), 20, nullptr), 32u);
  EXPECT_EQ(HexOf(out), "0a940bb5416ef045f1c39458c653ea5a6093d24581ae0cb547f8589133525d9f");
  // Decryption gives the 20 bytes back and writes nothing behind them.
  std::vector<uint8_t> back(20 + 12, 0x55);
  // The length counts data bytes, but the whole 32 byte ciphertext is needed, and the result is
  // the rounded length 32, not 20.
  EXPECT_EQ(cipher.DecryptCbc(back.data(), out.data(), 20, nullptr), 32u);
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 20), std::vector<uint8_t>(source.begin(), source.begin() + 20));
  EXPECT_EQ(std::vector<uint8_t>(back.begin() + 20, back.end()), std::vector<uint8_t>(12, 0x55));
}

// buffer[0] shows that a zero length leaves the data alone.
TEST(SoftAes, NothingToCipherGivesZero) {
  const auto owned = KeyedSoftAes(std::vector<uint8_t>(32, 7));
  CSoftCbcAES& cipher = *owned;
  uint8_t buffer[16] = {1};
  EXPECT_EQ(cipher.EncryptCbc(buffer, buffer, 0, nullptr), 0u);
  EXPECT_EQ(cipher.DecryptCbc(buffer, buffer, 0, nullptr), 0u);
  EXPECT_EQ(buffer[0], 1);
}

TEST(SoftAes, ObjectsCarryTheSizesOfTheirKind) {
  for (uint16_t keyLength : {16, 24, 32}) {
    CSoftCbcAES cipher(keyLength);
    EXPECT_EQ(cipher.BlockSize(), 16);
    EXPECT_EQ(cipher.TrailerSize(), 2);
    EXPECT_EQ(cipher.KeyLength(), keyLength);
    EXPECT_EQ(cipher.LongKey(), keyLength == 16 ? 0 : 1);
  }
}

// Sizes other than 16 and 24 fall through to AES-256, so callers must pass one of the three AES
// lengths.
const EVP_CIPHER* OracleCipher(size_t keyLength) {
  return keyLength == 16 ? EVP_aes_128_cbc() : keyLength == 24 ? EVP_aes_192_cbc() : EVP_aes_256_cbc();
}

// Runs the same key, IV and data through libcrypto's CBC, with one function for both directions.
// The input must be whole blocks, because with padding off EVP_CipherFinal_ex fails on a partial
// one.
std::vector<uint8_t> OracleCbc(bool encrypt, const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                               const std::vector<uint8_t>& input) {
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  // One spare block, as EVP_CipherUpdate may need more room than its input; the resize below cuts
  // it to what was written.
  std::vector<uint8_t> output(input.size() + 16);
  int written = 0;
  EXPECT_EQ(EVP_CipherInit_ex(context, OracleCipher(key.size()), nullptr, key.data(), iv.data(), encrypt ? 1 : 0), 1);
  // Default padding would add a block on encryption and look for padding bytes on decryption.
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(EVP_CipherUpdate(context, output.data(), &written, input.data(), int(input.size())), 1);
  int tail = 0;
  EXPECT_EQ(EVP_CipherFinal_ex(context, output.data() + written, &tail), 1);
  EVP_CIPHER_CTX_free(context);
  output.resize(size_t(written + tail));
  return output;
}

TEST(SoftAes, ThousandSeededKeysIvsAndLengthsMatchLibcrypto) {
  // mt19937 gives the same sequence on every platform for the same seed. Adding, dropping or
  // moving a draw changes the cases after it.
  std::mt19937 generator(20261214);
  for (int round = 0; round < 1000; ++round) {
    const size_t keyLength = 16 + 8 * (generator() % 3);
    const std::vector<uint8_t> key = SeededBytes(generator, keyLength);
    const std::vector<uint8_t> iv = SeededBytes(generator, 16);
    // One to 40 blocks, so 16 to 640 bytes, in whole blocks as the oracle needs.
    const std::vector<uint8_t> plain = SeededBytes(generator, 16 * (1 + generator() % 40));
    const auto cipher = KeyedSoftAes(key);
    std::vector<uint8_t> sealed(plain.size());
    cipher->EncryptCbc(sealed.data(), plain.data(), uint32_t(plain.size()), iv.data());
    ASSERT_EQ(sealed, OracleCbc(true, key, iv, plain)) << "round " << round << " key " << keyLength;
    // Decryption of bytes that no encryption made, against the oracle as well.
    std::vector<uint8_t> opened(plain.size());
    cipher->DecryptCbc(opened.data(), plain.data(), uint32_t(plain.size()), iv.data());
    ASSERT_EQ(opened, OracleCbc(false, key, iv, plain)) << "round " << round << " key " << keyLength;
  }
}

}  // namespace
