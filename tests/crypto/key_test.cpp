/*
 * Checks how keys are derived from a pass phrase, how hex key texts are parsed, and how
 * StreamCipherModule stores, masks, finds and applies keys for each mode. The fixture runs the
 * module on a settings store in memory. Most tests write settings, call LoadEncryptionSettings and
 * then look at the status bits and the registered ciphers. Settings changed directly take effect
 * at the next load, so the order of these steps matters. Keys inside a cipher are compared through
 * the ciphertext they produce.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "crypto/CryptoTestSupport.h"
#include "framework/xml/Profile.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/KeyDerivation.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

// The keys derived from the default pass phrase, as hex: 16 bytes for key 1 and 32 bytes for key
// 2.
constexpr const char* kDefaultKey1 = "9279505ed6b0bc85b3258babb83c4586";
constexpr const char* kDefaultKey2 = "7b8715142457221944f2fe5bd93365f28a49379c94198a8fca572d574f248383";

// The pointer itself is not const, so a test can set it to null and make the reader below report
// failure.
const char* g_unitIdentifier = "3d1217c5a0b84b6f9d2e5c7a1b0f4e21";

bool ReadTestUnitIdentifier(char* text, size_t size) {
  if (!g_unitIdentifier) return false;
  snprintf(text, size, "%s", g_unitIdentifier);
  return true;
}

std::string KeyTestUpper(std::string text) {
  // Meant for hex digits: toupper is undefined for negative char values.
  for (char& c : text) c = char(toupper(c));
  return text;
}

std::string DerivedHex(int flag, const char* passPhrase) {
  uint8_t key[32];
  // The returned length, 16 for flag 0 and 32 for flag 1, keeps the unused half of the buffer out
  // of the hex text.
  const size_t length = DeriveKey(flag, passPhrase, key);
  return HexOf(key, length);
}

// Whether the cipher encrypts like a software AES with the key given in hex.
bool EncryptsWithKey(CBlockCipher& cipher, const std::string& keyHex) {
  const std::vector<uint8_t> key = HexBytes(keyHex);
  // The length of the hex text picks the AES variant: 32, 48 or 64 digits give 16, 24 or 32 key
  // bytes.
  CSoftCbcAES reference(uint16_t(key.size()));
  reference.SetKey(key.data());
  uint8_t block[32] = {1, 2, 3};
  uint8_t expected[32] = {1, 2, 3};
  // Both ciphers encrypt the same two blocks in place with the same null IV argument, so a
  // different key shows as different ciphertext.
  cipher.EncryptCbc(block, block, 32, nullptr);
  reference.EncryptCbc(expected, expected, 32, nullptr);
  return memcmp(block, expected, sizeof(block)) == 0;
}

// A module on a settings store in memory with the copy cipher and software AES in modes 0 to 3.
class StreamKeys : public ::testing::Test {
 protected:
  StreamKeys() : settings_(&store_, "KV_HD_ENCODER"), module_(settings_, ReadTestUnitIdentifier) {
    module_.AdoptCipher(std::make_unique<CCryptCopy>(), 0);
    for (int mode = 1; mode <= 3; ++mode) {
      // Each mode gets a registered object and also a factory for new ones. The key length is 8 +
      // 8 * mode, so mode 2 takes 24 bytes.
      module_.AdoptCipher(std::make_unique<CSoftCbcAES>(uint16_t(8 + 8 * mode)), mode);
      module_.RegisterCipherFactory(SoftAesOfMode, mode);
    }
  }
  // Hands over a new object that the receiver must delete.
  static CBlockCipher* SoftAesOfMode(int mode) { return new CSoftCbcAES(uint16_t(8 + 8 * mode)); }
  void Set(const char* key, const std::string& value) { settings_.SetString(key, value.c_str()); }
  std::string Get(const char* key) {
    char value[256];
    // The default text tells a missing entry from an empty one. The returned string is built
    // before the local buffer goes away.
    return settings_.GetString(key, value, "<absent>", sizeof(value));
  }

  // Members are built in this order and destroyed in reverse: the section needs the store and the
  // module needs the section, so the module must stay last.
  LogCapture log_;
  MemoryProfile store_;
  CProfSect settings_;
  StreamCipherModule module_;
};

TEST(KeyDerivation, KeysAreTheHashesOfPassPhraseAndSalt) {
  EXPECT_EQ(DerivedHex(0, ""), "8f49f783b3a5060c5947259f962cb236");
  EXPECT_EQ(DerivedHex(0, kDefaultPassPhrase), kDefaultKey1);
  EXPECT_EQ(DerivedHex(1, kDefaultPassPhrase), kDefaultKey2);
  // The first byte is a marker: an unknown flag must return 0 and leave the buffer alone.
  uint8_t untouched[32] = {9};
  EXPECT_EQ(DeriveKey(2, "x", untouched), 0u);
  EXPECT_EQ(untouched[0], 9);
  EXPECT_EQ(DerivedKeySize(0), 16u);
  EXPECT_EQ(DerivedKeySize(1), 32u);
  // Room for 64 digits and the terminator; the returned count leaves the terminator out.
  char hex[65];
  EXPECT_EQ(DerivedKeyHex(1, kDefaultPassPhrase, hex), 64u);
  EXPECT_STREQ(hex, kDefaultKey2);
}

TEST(KeyDerivation, HexKeyTextsOfWrongLengthOrDigitsAreRefused) {
  uint8_t key[16] = {7};
  // The texts below have 31 digits, 33 digits and a bad last digit. The marker 7 must survive even
  // the last one, whose first 31 digits are valid.
  EXPECT_FALSE(HexToKey16("000102030405060708090a0b0c0d0e0", key));
  EXPECT_FALSE(HexToKey16("000102030405060708090a0b0c0d0e0f0", key));
  EXPECT_FALSE(HexToKey16("000102030405060708090a0b0c0d0e0g", key));
  EXPECT_FALSE(HexToKey16(nullptr, key));
  EXPECT_EQ(key[0], 7);
  ASSERT_TRUE(HexToKey16("000102030405060708090A0B0C0D0E0F", key));
  EXPECT_EQ(HexOf(key, 16), "000102030405060708090a0b0c0d0e0f");
  EXPECT_TRUE(IsHexKeyString("000102030405060708090a0b0c0d0e0f"));
  // The explicit length keeps the embedded null: 30 digits, the null and one more digit make 32
  // characters, so only the check of each character can refuse it.
  EXPECT_FALSE(IsHexKeyString(std::string("000102030405060708090a0b0c0d0e\0f", 32)));
}

TEST_F(StreamKeys, WithNothingStoredEveryModeTakesTheDefaultPassPhrasesKeysEvenModeNone) {
  module_.LoadEncryptionSettings(nullptr);
  EXPECT_EQ(module_.Status(), kEncryptionDefaultKey);
  EXPECT_EQ(module_.Mode(), 0);
  EXPECT_TRUE(EncryptsWithKey(*module_.Registered(1), kDefaultKey1));
  // Mode 2 has no key of its own: it uses the first 24 bytes of key 2, which are 48 hex digits.
  EXPECT_TRUE(EncryptsWithKey(*module_.Registered(2), std::string(kDefaultKey2).substr(0, 48)));
  EXPECT_TRUE(EncryptsWithKey(*module_.Registered(3), kDefaultKey2));
  EXPECT_TRUE(log_.Starting("4 NETW: Encryption").empty()) << "mode none warns of nothing";
}

TEST_F(StreamKeys, ADefaultKeyInUseIsWarnedOfByItsNumberAtEveryLoad) {
  Set("EncryptionMode", "3");
  module_.LoadEncryptionSettings(nullptr);
  module_.LoadEncryptionSettings(nullptr);
  // Two loads give two warnings, so the message is not held back after the first one.
  EXPECT_EQ(log_.Count("4 NETW: Encryption AES256 uses key 2 from the built-in default pass phrase: set a pass "
                       "phrase"),
            2);
}

TEST_F(StreamKeys, AStoredPassPhraseLoadsBackAsItsDerivedKeys) {
  // A plain key put there first, to show that storing a pass phrase removes it.
  Set("EncryptionKey1", std::string(kDefaultKey1));
  EXPECT_EQ(module_.SetEncryptionPassphrase("copper kettle 7", nullptr), 1);
  EXPECT_EQ(Get("EncryptionKey1"), "<absent>");
  const std::string stored1 = Get("DecryptionKey1");
  const std::string stored2 = Get("DecryptionKey2");
  EXPECT_EQ(stored1.size(), 32u);
  EXPECT_EQ(stored2.size(), 64u);
  EXPECT_NE(stored1, DerivedHex(0, "copper kettle 7")) << "stored masked";
  uint8_t key[32];
  // Undoes the mask, so the result is the derived key again although the stored text differs from
  // it.
  ASSERT_EQ(module_.LoadStoredKey(0, key), 16u);
  EXPECT_EQ(HexOf(key, 16), DerivedHex(0, "copper kettle 7"));
  ASSERT_EQ(module_.LoadStoredKey(1, key), 32u);
  EXPECT_EQ(HexOf(key, 32), DerivedHex(1, "copper kettle 7"));
  Set("EncryptionMode", "1");
  module_.LoadEncryptionSettings(nullptr);
  // Zero means that neither key came from plain text or from the default.
  EXPECT_EQ(module_.Status(), 0u);
  EXPECT_TRUE(EncryptsWithKey(*module_.Registered(1), DerivedHex(0, "copper kettle 7")));
  // CreateStreamCipher returns an object the caller owns, already keyed like the registered one.
  std::unique_ptr<CBlockCipher> stream(module_.CreateStreamCipher());
  ASSERT_TRUE(stream);
  EXPECT_TRUE(EncryptsWithKey(*stream, DerivedHex(0, "copper kettle 7")));
}

TEST_F(StreamKeys, TheMaskDependsOnTheUnitIdentifier) {
  module_.SetEncryptionPassphrase("copper kettle 7", nullptr);
  const char* const kept = g_unitIdentifier;
  // Stays null while the second module is both built and used, so it cannot see the identifier
  // that masked the keys.
  g_unitIdentifier = nullptr;  // another unit: here an unreadable identifier
  StreamCipherModule other(settings_, ReadTestUnitIdentifier);
  uint8_t key[16];
  // The load still succeeds with 16 bytes: a different mask gives a wrong key, not an error.
  ASSERT_EQ(other.LoadStoredKey(0, key), 16u);
  g_unitIdentifier = kept;
  EXPECT_NE(HexOf(key, 16), DerivedHex(0, "copper kettle 7"));
  EXPECT_EQ(log_.Starting("4 NETW: Unit identifier").size(), 1u);
}

TEST_F(StreamKeys, KeyTextsAreTriedMaskedThenPlainThenTheDefault) {
  const std::string plain2 = DerivedHex(1, "plain two");
  struct Case {
    const char* name;
    std::string decryption2;
    std::string encryption2;
    const char* expectedKey;  // null: plain2
    // The bit expected for key 2 alone; the loop adds the one for key 1.
    uint32_t status;
  };
  const Case cases[] = {
      {"63 digits", std::string(63, 'a'), plain2, nullptr, kEncryptionPlainKey},
      {"65 digits", std::string(65, 'a'), plain2, nullptr, kEncryptionPlainKey},
      {"not hex", std::string(63, 'a') + "x", plain2, nullptr, kEncryptionPlainKey},
      {"plain upper case", "", KeyTestUpper(plain2), nullptr, kEncryptionPlainKey},
      {"both malformed", std::string(64, 'z'), std::string(62, 'a'), kDefaultKey2, kEncryptionDefaultKey},
  };
  Set("EncryptionMode", "3");
  for (const Case& c : cases) {
    // All cases share one module and store, so each one writes both texts and inherits nothing
    // from the case before.
    Set("DecryptionKey2", c.decryption2);
    Set("EncryptionKey2", c.encryption2);
    module_.LoadEncryptionSettings(nullptr);
    // Key 1 (modes 0 and 1) is the default's throughout.
    EXPECT_EQ(module_.Status(), c.status | kEncryptionDefaultKey) << c.name;
    uint8_t key[32];
    const size_t found = module_.LoadStoredKey(1, key);
    const std::string expected = c.expectedKey ? c.expectedKey : plain2;
    EXPECT_TRUE(EncryptsWithKey(*module_.Registered(3), expected)) << c.name;
    // LoadStoredKey reports stored keys only: it returns 0 where the load falls back to the
    // default.
    EXPECT_EQ(found != 0, c.status == kEncryptionPlainKey) << c.name;
  }
  // Upper-case digits are accepted in the masked form too.
  module_.SetEncryptionPassphrase("upper", nullptr);
  Set("DecryptionKey1", KeyTestUpper(Get("DecryptionKey1")));
  uint8_t key[16];
  ASSERT_EQ(module_.LoadStoredKey(0, key), 16u);
  EXPECT_EQ(HexOf(key, 16), DerivedHex(0, "upper"));
}

TEST_F(StreamKeys, APlainKey1AloneLoadsAndSetsItsStatusBit) {
  Set("EncryptionKey1", "000102030405060708090a0b0c0d0e0f");
  Set("EncryptionMode", "1");
  module_.LoadEncryptionSettings(nullptr);
  // Tests the single bit, because key 2 has no stored text here and brings the default bit with
  // it.
  EXPECT_TRUE(module_.Status() & kEncryptionPlainKey);
  EXPECT_TRUE(EncryptsWithKey(*module_.Registered(1), "000102030405060708090a0b0c0d0e0f"));
}

TEST_F(StreamKeys, StoredModesOutOfRangeAreClamped) {
  const struct {
    const char* stored;
    // The range is 0 to the highest registered mode, so -3 becomes 0 and 9 becomes 3. The valid 2
    // comes last, which shows that the clamped bit does not stick from the load before.
    int mode;
  } cases[] = {{"-3", 0}, {"9", 3}, {"2", 2}};
  for (const auto& c : cases) {
    Set("EncryptionMode", c.stored);
    module_.LoadEncryptionSettings(nullptr);
    EXPECT_EQ(module_.Mode(), c.mode) << c.stored;
    EXPECT_EQ(bool(module_.Status() & kEncryptionModeClamped), c.mode != atoi(c.stored)) << c.stored;
  }
  EXPECT_EQ(module_.HighestMode(), 3);
}

TEST_F(StreamKeys, AModeWithoutObjectBelowTheHighestIsReported) {
  StreamCipherModule gappy(settings_, ReadTestUnitIdentifier);
  gappy.AdoptCipher(std::make_unique<CCryptCopy>(), 0);
  // Modes 1 and 2 stay empty. HighestMode is the highest number registered, 3, and not the count
  // of objects, 2.
  gappy.AdoptCipher(std::make_unique<CSoftCbcAES>(32), 3);
  gappy.LoadEncryptionSettings(nullptr);
  EXPECT_TRUE(gappy.Status() & kEncryptionModeUnfilled);
  EXPECT_EQ(gappy.HighestMode(), 3);
}

TEST_F(StreamKeys, ModeNoneMakesNoObjectsAndAddsNothing) {
  module_.LoadEncryptionSettings(nullptr);
  // Callers must expect null in mode none.
  EXPECT_EQ(module_.CreateStreamCipher(), nullptr);
  EXPECT_EQ(module_.TrailerSize(), 0);
  EXPECT_EQ(module_.BlockSize(), 1);
  EXPECT_EQ(module_.KeySize(), 0);
  Set("EncryptionMode", "2");
  module_.LoadEncryptionSettings(nullptr);
  // The sizes follow the loaded mode: 2 bytes of trailer, blocks of 16 and, for mode 2, a key of 8
  // + 8 * 2 = 24 bytes.
  EXPECT_EQ(module_.TrailerSize(), 2);
  EXPECT_EQ(module_.BlockSize(), 16);
  EXPECT_EQ(module_.KeySize(), 24);
}

TEST_F(StreamKeys, ModesAndKeyIndexesOutOfRangeChangeNothing) {
  EXPECT_STREQ(EncryptionModeName(5), "UNDEF");
  EXPECT_STREQ(EncryptionModeName(3), "AES256");
  EXPECT_FALSE(module_.SetEncryptionMode(5));
  EXPECT_FALSE(module_.SetEncryptionMode(4)) << "no GOST object registered";
  EXPECT_FALSE(module_.SetEncryptionMode(-1));
  // The three refused calls have written nothing; an accepted mode is stored at once, as the next
  // lines show.
  EXPECT_EQ(Get("EncryptionMode"), "<absent>");
  EXPECT_TRUE(module_.SetEncryptionMode(2));
  EXPECT_EQ(Get("EncryptionMode"), "2");
  EXPECT_FALSE(module_.RegisterCipher(nullptr, 1));
  CCryptCopy spare;
  EXPECT_FALSE(module_.RegisterCipher(&spare, 5));
  EXPECT_FALSE(module_.RegisterCipher(&spare, -1));
  EXPECT_FALSE(module_.StoreDecryptionKey(2, "00", nullptr));
  // Index 1 is stored under the name ending in 2, with the prefix in front. The two digits are
  // taken as they are, so the length is not checked when storing.
  EXPECT_TRUE(module_.StoreDecryptionKey(1, "ab", "Stream2"));
  EXPECT_EQ(Get("Stream2DecryptionKey2"), "ab");
  uint8_t out[16];
  // Mode 4 has no object registered here, so opening for it fails with -1.
  EXPECT_EQ(module_.OpenForMode(4, out, out, 2), -1);
}

TEST_F(StreamKeys, APrefixNamesEveryKey) {
  Set("S1EncryptionMode", "1");
  module_.LoadEncryptionSettings("S1");
  EXPECT_EQ(module_.Mode(), 1);
  // No prefix is passed, yet the keys land under S1: the module keeps using the prefix of the last
  // load.
  module_.SetEncryptionPassphrase("prefixed", nullptr);
  EXPECT_EQ(Get("S1DecryptionKey1").size(), 32u);
  EXPECT_EQ(Get("DecryptionKey1"), "<absent>");
}

}  // namespace
