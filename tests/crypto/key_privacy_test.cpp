/*
 * Checks that settings holding a key lose their read permission for other users, and that pass
 * phrases and keys stay out of the log. The fixture writes a settings file into a temporary
 * folder, opens the program-wide profile on it and sets the file and its backup to 0644. Each test
 * then drives a StreamCipherModule through g_ProfSect and reads the file modes back. That profile
 * is shared by the whole process, so the fixture closes it after each test.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "crypto/CryptoTestSupport.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlProfile.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

// A distinctive text, so that a hit in a log line can only come from the pass phrase.
constexpr const char* kMarkerPhrase = "MARKER-quince-4411";

bool ReadPrivacyTestUnitIdentifier(char* text, size_t size) {
  snprintf(text, size, "%s", "a5c0ffee0a5c0ffee0a5c0ffee0a5c0f");
  return true;
}

std::string SettingsWith(const std::string& attributes) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<root>\r\n <KV_HD_ENCODER " + attributes +
         "/>\r\n</root>\r\n";
}

void RegisterPrivacyTestCiphers(StreamCipherModule& module) {
  module.AdoptCipher(std::make_unique<CCryptCopy>(), 0);
  // The key length in bytes follows from the mode: 16, 24 and 32 for modes 1, 2 and 3.
  for (int mode = 1; mode <= 3; ++mode) module.AdoptCipher(std::make_unique<CSoftCbcAES>(uint16_t(8 + 8 * mode)), mode);
}

mode_t ModeOf(const std::string& path) {
  // Zeroed, so a failed stat is reported by the expectation and then gives mode 0 rather than
  // stray memory.
  struct stat status = {};
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  // Drops the file type bits and keeps the permission bits, which the tests compare.
  return status.st_mode & 07777;
}

// The program-wide profile on settings.xml in a folder of its own, open to everyone (0644).
class KeyPrivacy : public ::testing::Test {
 protected:
  // The destructor body runs before the members are destroyed, so the profile is closed while its
  // folder still exists.
  ~KeyPrivacy() override { ProfileClose(); }
  std::string Settings() const { return folder_.File("settings.xml"); }
  std::string Backup() const { return Settings() + ".bak"; }
  // Returns void because the ASSERT macros leave the function with a plain return.
  void OpenWith(const std::string& attributes) {
    ASSERT_TRUE(WriteWholeFile(Settings(), SettingsWith(attributes)));
    ProfileOpen((folder_.Path() + "/").c_str(), "settings.xml", "KV_HD_ENCODER", 0);
    // The modes are loosened only after the open, so that a later 0640 must come from the call
    // under test. The backup has to exist by now, or the second chmod fails.
    ASSERT_EQ(chmod(Settings().c_str(), 0644), 0);
    ASSERT_EQ(chmod(Backup().c_str(), 0644), 0);
  }
  void ExpectClosedToOthers(const char* when) {
    // 0640 is the 0644 set by OpenWith without the read bit for others; the group keeps its
    // access.
    EXPECT_EQ(ModeOf(Settings()), 0640u) << when;
    EXPECT_EQ(ModeOf(Backup()), 0640u) << when;
  }

  TempDir folder_;
  LogCapture log_;
};

TEST_F(KeyPrivacy, AStoredPassPhraseClosesTheSettingsToOthersAndNeverReachesTheLog) {
  OpenWith("EncryptionMode=\"1\"");
  StreamCipherModule module(g_ProfSect, ReadPrivacyTestUnitIdentifier);
  RegisterPrivacyTestCiphers(module);
  module.SetEncryptionPassphrase(kMarkerPhrase, nullptr);
  ExpectClosedToOthers("after the store");
  module.LoadEncryptionSettings(nullptr);
  // The caller owns the returned cipher; deleting a null result would be harmless.
  delete module.CreateStreamCipher();
  ProfileReopen(1);  // stores, backs up and reloads: the backup now holds the keys too
  g_ProfSect.SetString("Other", "1");
  ProfileBackup();
  ExpectClosedToOthers("after later stores");
  // Shows that the mode check above was made on a backup that really holds key text.
  EXPECT_NE(ReadWholeFile(Backup()).find("DecryptionKey2"), std::string::npos);

  char masked1[64], masked2[80];
  g_ProfSect.GetString("DecryptionKey1", masked1, "", sizeof(masked1));
  g_ProfSect.GetString("DecryptionKey2", masked2, "", sizeof(masked2));
  char key1[33], key2[65];
  DerivedKeyHex(0, kMarkerPhrase, key1);
  DerivedKeyHex(1, kMarkerPhrase, key2);
  const std::string secrets[] = {kMarkerPhrase, key1, key2, masked1, masked2};
  // With no captured lines the loops below would pass without checking anything.
  ASSERT_FALSE(log_.Lines().empty());
  for (const std::string& line : log_.Lines()) {
    for (const std::string& secret : secrets) {
      // An empty text is found in every line, so a value missing from the settings must fail here
      // under its own name.
      ASSERT_FALSE(secret.empty());
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
      // Also catches a secret that was logged shortened. The phrase has 18 characters, so its
      // first 16 are still distinctive.
      EXPECT_EQ(line.find(secret.substr(0, 16)), std::string::npos) << line;
    }
  }
}

TEST_F(KeyPrivacy, ALoadThatFindsAKeyClosesTheSettingsToOthers) {
  OpenWith("EncryptionMode=\"3\" EncryptionKey2=\"" + std::string(64, 'e') + "\"");
  StreamCipherModule module(g_ProfSect, ReadPrivacyTestUnitIdentifier);
  RegisterPrivacyTestCiphers(module);
  // Checked before the load, so the change of mode can be laid to the load and not to building the
  // module.
  EXPECT_EQ(ModeOf(Settings()), 0644u);
  module.LoadEncryptionSettings(nullptr);
  EXPECT_EQ(module.Mode(), 3);
  // Both bits are set: key 2 was found as plain text, and key 1, which has no stored text, fell
  // back to the default.
  EXPECT_EQ(module.Status(), uint32_t(kEncryptionPlainKey | kEncryptionDefaultKey));
  ExpectClosedToOthers("after the load");
}

TEST_F(KeyPrivacy, SettingsWithoutKeysKeepTheirMode) {
  OpenWith("EncryptionMode=\"1\"");
  StreamCipherModule module(g_ProfSect, ReadPrivacyTestUnitIdentifier);
  RegisterPrivacyTestCiphers(module);
  module.LoadEncryptionSettings(nullptr);
  // Loading alone does not tighten the files; without a stored key they stay at 0644.
  EXPECT_EQ(ModeOf(Settings()), 0644u);
  EXPECT_EQ(ModeOf(Backup()), 0644u);
}

TEST_F(KeyPrivacy, FilesMadeAfterwardsAreNeverOpenToOthers) {
  // No settings file and no backup yet: the first store makes them.
  ProfileOpen((folder_.Path() + "/").c_str(), "settings.xml", "KV_HD_ENCODER", 0);
  // Removes a backup the open may have made; if there is none, the failed call does not matter.
  unlink(Backup().c_str());
  StreamCipherModule module(g_ProfSect, ReadPrivacyTestUnitIdentifier);
  RegisterPrivacyTestCiphers(module);
  const mode_t kept = umask(0);  // what the process would otherwise create: 0666
  module.SetEncryptionPassphrase(kMarkerPhrase, nullptr);
  ProfileBackup();
  // The umask belongs to the whole process, so it is put back before the results are checked.
  umask(kept);
  // Only the bits for others are tested, leaving the owner and group bits open.
  EXPECT_EQ(ModeOf(Settings()) & 07, 0u);
  EXPECT_EQ(ModeOf(Backup()) & 07, 0u);
}

}  // namespace
