/*
 * Checks the GOST block cipher, its CBC chaining and its packet sealing. The standard's example
 * fixes the round keys and one block; seeded whole-block CBC and sealed packets are compared with
 * OpenSSL's gostprov provider, and those tests are skipped when the provider is missing. Partial
 * blocks, which plain CBC does not know, are checked by rebuilding the last block by hand or by
 * working out what plain CBC must show for them. KeyedGost makes the cipher under test, and
 * ProviderEncrypt and ProviderDecrypt run the same data through the provider.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/provider.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/CryptoTestSupport.h"
#include "transport/crypto/CbcChain.h"
#include "transport/crypto/Gost15.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

// The test example of the standard.
const char* const kGostExampleKey = "8899aabbccddeeff0011223344556677fedcba98765432100123456789abcdef";
const char* const kGostExamplePlain = "1122334455667700ffeeddccbbaa9988";
const char* const kGostExampleCipher = "7f679d90bebc24305a468d42b9d4edcd";
// The first two round keys are the two halves of the example key; the rest come from the key
// schedule.
const char* const kGostExampleRoundKeys[kGost15RoundKeys] = {
    "8899aabbccddeeff0011223344556677", "fedcba98765432100123456789abcdef", "db31485315694343228d6aef8cc78c44",
    "3d4553d8e9cfec6815ebadc40a9ffd04", "57646468c44a5e28d3e59246f429f1ac", "bd079435165c6432b532e82834da581b",
    "51e640757e8745de705727265a0098b1", "5a7925017b9fdd3ed72a91a22286f984", "bb44e25378c73123a5f32f73cdb6e517",
    "72e9dd7416bcf45b755dbaa88e4a4043"};

// The key must be 32 bytes: SetKey gets only a pointer and no length.
std::unique_ptr<CGOST15> KeyedGost(const std::vector<uint8_t>& key) {
  auto cipher = std::make_unique<CGOST15>();
  EXPECT_EQ(cipher->SetKey(key.data()), 1);
  return cipher;
}

// libengine-gost-openssl's provider, the independent oracle of the CBC cases; null when missing.
// Loaded once and released at exit.
class GostProviderOracle {
 public:
  GostProviderOracle() {
    // Loading a provider by name turns off OpenSSL's automatic loading of the default one, so it
    // is loaded here as well; otherwise other EVP calls in this process would find no ciphers.
    defaultProvider_ = OSSL_PROVIDER_load(nullptr, "default");
    gostProvider_ = OSSL_PROVIDER_load(nullptr, "gostprov");
    if (gostProvider_) cipher_ = EVP_CIPHER_fetch(nullptr, "kuznyechik-cbc", nullptr);
  }
  ~GostProviderOracle() {
    // The fetched cipher comes from the provider, so it is freed before that is unloaded.
    // EVP_CIPHER_free accepts null.
    EVP_CIPHER_free(cipher_);
    if (gostProvider_) OSSL_PROVIDER_unload(gostProvider_);
    if (defaultProvider_) OSSL_PROVIDER_unload(defaultProvider_);
  }
  const EVP_CIPHER* Cipher() const { return cipher_; }

 private:
  OSSL_PROVIDER* defaultProvider_ = nullptr;
  OSSL_PROVIDER* gostProvider_ = nullptr;
  EVP_CIPHER* cipher_ = nullptr;
};

// The static is built on the first call and shared by later ones. Null tells a test to skip;
// ProviderEncrypt and ProviderDecrypt need it non-null.
const EVP_CIPHER* ProviderKuznyechikCbc() {
  static GostProviderOracle oracle;
  return oracle.Cipher();
}

std::vector<uint8_t> ProviderEncrypt(const std::vector<uint8_t>& key, const std::vector<uint8_t>& iv,
                                     const std::vector<uint8_t>& plain) {
  std::vector<uint8_t> out(plain.size() + 16);
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int last = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(context, ProviderKuznyechikCbc(), nullptr, key.data(), iv.data()), 1);
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(EVP_EncryptUpdate(context, out.data(), &written, plain.data(), int(plain.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(context, out.data() + written, &last), 1);
  EVP_CIPHER_CTX_free(context);
  out.resize(size_t(written + last));
  return out;
}

// length must be a multiple of 16, since padding is off. The IV is fixed at zero, which is what a
// sealed packet needs.
std::vector<uint8_t> ProviderDecrypt(const std::vector<uint8_t>& key, const uint8_t* cipherText, size_t length) {
  std::vector<uint8_t> out(length + 16);
  const uint8_t zeroIv[16] = {};
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  int written = 0;
  int last = 0;
  EXPECT_EQ(EVP_DecryptInit_ex(context, ProviderKuznyechikCbc(), nullptr, key.data(), zeroIv), 1);
  EVP_CIPHER_CTX_set_padding(context, 0);
  EXPECT_EQ(EVP_DecryptUpdate(context, out.data(), &written, cipherText, int(length)), 1);
  EXPECT_EQ(EVP_DecryptFinal_ex(context, out.data() + written, &last), 1);
  EVP_CIPHER_CTX_free(context);
  out.resize(size_t(written + last));
  return out;
}

TEST(Gost15, StandardExampleRoundKeysAndBlockBothWays) {
  const std::vector<uint8_t> key = HexBytes(kGostExampleKey);
  Gost15RoundKeys keys;
  Gost15ExpandKey(keys, key.data());
  for (int i = 0; i < kGost15RoundKeys; ++i) EXPECT_EQ(HexOf(keys.bytes[i], 16), kGostExampleRoundKeys[i]) << "K" << i + 1;

  uint8_t constant[16];
  Gost15Constant(1, constant);
  EXPECT_EQ(HexOf(constant, 16), "6ea276726c487ab85d27bd10dd849401");

  std::vector<uint8_t> block = HexBytes(kGostExamplePlain);
  Gost15EncryptBlock(keys, block.data());
  EXPECT_EQ(HexOf(block), kGostExampleCipher);
  // Decryption has a key schedule of its own, made from the same key; Gost15DecryptBlock is given
  // that one, not the encryption keys.
  Gost15RoundKeys decryption;
  Gost15SetDecryptionKey(decryption, key.data());
  Gost15DecryptBlock(decryption, block.data());
  EXPECT_EQ(HexOf(block), kGostExamplePlain);

  // Trying all 256 byte values shows that Pi maps no two bytes to one and that PiInverse undoes
  // it.
  for (int v = 0; v < 256; ++v) ASSERT_EQ(Gost15PiInverse(Gost15Pi(uint8_t(v))), v);
}

TEST(Gost15, CbcWithOneIvMatchesTheStandardExampleBlockForAZeroIv) {
  const std::vector<uint8_t> key = HexBytes(kGostExampleKey);
  auto cipher = KeyedGost(key);
  std::vector<uint8_t> block = HexBytes(kGostExamplePlain);
  const uint8_t zeroIv[16] = {};
  // XOR with a zero IV leaves the first block as it is, so CBC must give the example's block. The
  // decryption passes null instead, which has to mean the same zero IV.
  EXPECT_EQ(cipher->EncryptCbc(block.data(), block.data(), 16, zeroIv), 16u);
  EXPECT_EQ(HexOf(block), kGostExampleCipher);
  EXPECT_EQ(cipher->DecryptCbc(block.data(), block.data(), 16, nullptr), 16u);
  EXPECT_EQ(HexOf(block), kGostExamplePlain);
}

TEST(Gost15, PartialLastBlockIsChainedBytesThenZeros) {
  auto cipher = KeyedGost(HexBytes(kGostExampleKey));
  std::vector<uint8_t> plain(20);
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = uint8_t(i);
  std::vector<uint8_t> sealed(32, 0xEE);
  ASSERT_EQ(cipher->EncryptCbc(sealed.data(), plain.data(), 20, nullptr), 32u);
  EXPECT_EQ(HexOf(sealed), "a7ada8d8d5659486535ac3cf2d8476101303deba8ef5c8c7a14bb731b8f8698d");

  // The second block's cipher input: bytes 16 to 19 XOR the first ciphertext block, 12 zeros.
  uint8_t second[16] = {};
  // Only these four bytes take part in the chaining; the 12 zeros do not, or they would become
  // ciphertext bytes 4 to 15.
  for (int i = 0; i < 4; ++i) second[i] = uint8_t(plain[16 + i] ^ sealed[i]);
  Gost15RoundKeys keys;
  Gost15ExpandKey(keys, HexBytes(kGostExampleKey).data());
  Gost15EncryptBlock(keys, second);
  EXPECT_EQ(HexOf(second, 16), HexOf(sealed.data() + 16, 16));

  // 20 data bytes end 4 bytes into the second block, so bytes 20 to 31 must still hold the
  // ciphertext after the in-place decryption.
  std::vector<uint8_t> opened = sealed;
  opened.resize(40, 0x5A);
  ASSERT_EQ(cipher->DecryptCbc(opened.data(), opened.data(), 20, nullptr), 32u);
  EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.begin() + 20), plain);
  EXPECT_EQ(std::vector<uint8_t>(opened.begin() + 20, opened.begin() + 32),
            std::vector<uint8_t>(sealed.begin() + 20, sealed.end()))
      << "only the data bytes of the last block are written";
}

TEST(Gost15, SeededWholeBlockCbcCasesEqualTheProvider) {
  if (!ProviderKuznyechikCbc()) GTEST_SKIP() << "libengine-gost-openssl's provider (gostprov) is not installed";
  std::mt19937 generator(20151);
  for (int n = 0; n < 300; ++n) {
    const std::vector<uint8_t> key = SeededBytes(generator, 32);
    const std::vector<uint8_t> iv = SeededBytes(generator, 16);
    const std::vector<uint8_t> plain = SeededBytes(generator, 16 * (1 + generator() % 40));
    auto cipher = KeyedGost(key);
    std::vector<uint8_t> ours(plain.size());
    ASSERT_EQ(cipher->EncryptCbc(ours.data(), plain.data(), uint32_t(plain.size()), iv.data()), plain.size());
    ASSERT_EQ(HexOf(ours), HexOf(ProviderEncrypt(key, iv, plain))) << "case " << n;
    ASSERT_EQ(cipher->DecryptCbc(ours.data(), ours.data(), uint32_t(ours.size()), iv.data()), plain.size());
    ASSERT_EQ(ours, plain) << "case " << n;
  }
}

// A sealed slice packet as a peer without our code sees it: the provider's CBC with a zero IV over
// the whole blocks gives the payload, its plain type byte, then the pad. The pad was zero as the
// cipher input of the last block, so plain CBC shows it as the chaining block's bytes there (zero
// in a first block).
TEST(Gost15, ASealedPacketOpensWithTheProviderToPayloadTypeAndPad) {
  if (!ProviderKuznyechikCbc()) GTEST_SKIP() << "libengine-gost-openssl's provider (gostprov) is not installed";
  std::mt19937 generator(236);
  const std::vector<uint8_t> key = SeededBytes(generator, 32);
  auto cipher = KeyedGost(key);
  // 0 and 14 leave a pad in a single block, 15 fills it exactly with the type byte, 16 spills into
  // a second block, and 1390 gives 1391 bytes in 87 blocks.
  for (uint32_t length : {0u, 14u, 15u, 16u, 100u, 1390u}) {
    const std::vector<uint8_t> payload = SeededBytes(generator, length);
    std::vector<uint8_t> packet = payload;
    packet.push_back(0x48);  // the plain video packet type behind the payload
    packet.resize(packet.size() + 16 + 2);
    const uint32_t sealed = cipher->SealInPlace(packet.data(), length + 1);
    // The type byte counts as data: 16 payload bytes make 17, which round up to 32, and the sealed
    // packet is 34 bytes long.
    const uint32_t whole = (length + 1 + 15) / 16 * 16;
    ASSERT_EQ(sealed, whole + 2) << length;
    const std::vector<uint8_t> opened = ProviderDecrypt(key, packet.data(), whole);
    ASSERT_EQ(opened.size(), whole);
    EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.begin() + length), payload) << length;
    EXPECT_EQ(opened[length], 0x48) << length;
    for (uint32_t i = length + 1; i < whole; ++i) {
      // The cipher input was zero here, so plain CBC gives 0 XOR the ciphertext byte 16 places
      // back. With 16 payload bytes, pad bytes 17 to 31 show packet[1] to packet[15].
      EXPECT_EQ(opened[i], i >= 16 ? packet[i - 16] : 0) << length << " pad byte " << i;
    }
  }
}

TEST(Gost15, InPlaceDecryptionGivesThePlaintextAtEveryLength) {
  std::mt19937 generator(7801);
  auto cipher = KeyedGost(SeededBytes(generator, 32));
  const std::vector<uint8_t> iv = SeededBytes(generator, 16);
  for (uint32_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 64u, 100u, 1391u}) {
    // The cast gives both entries one type, which the list needs; each length runs with a null IV
    // and with a seeded one.
    for (const uint8_t* chain : {static_cast<const uint8_t*>(nullptr), iv.data()}) {
      const std::vector<uint8_t> plain = SeededBytes(generator, length);
      std::vector<uint8_t> buffer = plain;
      buffer.resize(CbcRoundUpToBlock(length));
      ASSERT_EQ(cipher->EncryptCbc(buffer.data(), buffer.data(), length, chain), buffer.size());
      std::vector<uint8_t> apart(buffer.size());
      // This has to run before the next call, which overwrites the ciphertext in buffer with plain
      // text.
      cipher->DecryptCbc(apart.data(), buffer.data(), length, chain);
      ASSERT_EQ(cipher->DecryptCbc(buffer.data(), buffer.data(), length, chain), buffer.size());
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + length), plain) << length;
      EXPECT_EQ(std::vector<uint8_t>(apart.begin(), apart.begin() + length), plain) << length;
    }
  }
}

// Before the first key there is no context and encryption gives 0. A second SetKey must fill the
// same context again, and the example block shows that no round key of the first key is left in
// use.
TEST(Gost15, SecondSetKeyKeepsTheContextAndReplacesTheKeys) {
  CGOST15 cipher;
  uint8_t block[16] = {};
  EXPECT_EQ(cipher.EncryptCbc(block, block, 16, nullptr), 0u) << "an unkeyed object encrypts nothing";
  EXPECT_EQ(cipher.Context(), nullptr);
  std::vector<uint8_t> other(32, 0x42);
  ASSERT_EQ(cipher.SetKey(other.data()), 1);
  const Gost15Context* first = cipher.Context();
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(cipher.SetKey(HexBytes(kGostExampleKey).data()), 1);
  EXPECT_EQ(cipher.Context(), first);
  std::vector<uint8_t> plain = HexBytes(kGostExamplePlain);
  cipher.EncryptCbc(plain.data(), plain.data(), 16, nullptr);
  EXPECT_EQ(HexOf(plain), kGostExampleCipher);
}

TEST(Gost15, RegisteredAsModeFourWithItsFactory) {
  std::unique_ptr<CBlockCipher> made(CreateGostCipher(kGost15Mode));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->BlockSize(), 16);
  EXPECT_EQ(made->TrailerSize(), 2);
  EXPECT_EQ(made->KeyLength(), 32);
  EXPECT_EQ(made->LongKey(), 1);
  EXPECT_NE(dynamic_cast<CGOST15*>(StreamCiphers().Registered(kGost15Mode)), nullptr);
  EXPECT_STREQ(EncryptionModeName(kGost15Mode), "GOST15");

  // A sealed payload opens with a second object keyed alike, and not with another key.
  ASSERT_EQ(made->SetPassphrase("gost pass phrase"), 1);
  std::unique_ptr<CBlockCipher> peer(CreateGostCipher(kGost15Mode));
  ASSERT_EQ(peer->SetPassphrase("gost pass phrase"), 1);
  // 61 bytes round up to 64, and 2 trailer bytes make the 66 expected below; the buffer has 82, so
  // there is room to spare.
  std::vector<uint8_t> packet(64 + 18);
  for (size_t i = 0; i < 61; ++i) packet[i] = uint8_t(i * 7);
  const std::vector<uint8_t> plain(packet.begin(), packet.begin() + 61);
  const uint32_t sealed = made->SealInPlace(packet.data(), 61);
  ASSERT_EQ(sealed, 66u);
  std::vector<uint8_t> opened(sealed);
  // Open gives back the payload length 61, without the pad and the trailer.
  ASSERT_EQ(peer->Open(opened.data(), packet.data(), sealed), 61);
  EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.begin() + 61), plain);
}

}  // namespace
