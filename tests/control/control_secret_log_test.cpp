#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ControlSocketTestSupport.h"
#include "appliance/LcdMenuTree.h"
#include "common/LogCapture.h"

namespace {

constexpr char kPhrase[] = "Marker7Phrase";

// A menu whose entries begin with "e", so that a request beginning "Encryption..." finds an
// action through the menu-path fall-back and its debug lines are written too.
const LcdMenuEntry kSecretTestMenu[] = {
    {"Encryption", nullptr, 4100, nullptr},
    {"E", nullptr, 4200, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void SecretTestValueText(int, char* text, size_t size) { snprintf(text, size, "value"); }

class SecretLog : public ControlSocketTest {
 protected:
  LogCapture log_;
};

TEST_F(SecretLog, ThePassPhraseReachesNoLogWhateverTheRequestShape) {
  debug_ = true;
  const std::string shapes[] = {
      "set::EncryptionKey::%",        " set::EncryptionKey::%",       "set::Encryption_Key::%",
      "set::encryption-key::%",       "set::Encryption Key::%",       "SET::ENCRYPTIONKEY::%",
      "Set::EncryptionKey::%",        "set::EncryptionKey:%",         "set::EncryptionKey::%::more",
      "set:: EncryptionKey::%",       "set::EncryptionKey%",          "set::EncryptionKey %",
      "get::EncryptionKey::%",        "EncryptionKey::%",             "encryptionkey %",
      "set::EncryptionKey::\x01%",    "\tset::Encryption::Key::%",    "set:EncryptionKey::%",
      "set::Encryption::Key::%",      "set::EncryptionKencryptionKey::%",
  };
  for (int withMenu = 0; withMenu < 2; ++withMenu) {
    SetLcdMenuTree(withMenu ? kSecretTestMenu : nullptr);
    SetLcdMenuCallbacks(nullptr, withMenu ? SecretTestValueText : nullptr);
    for (std::string request : shapes) {
      request.replace(request.find('%'), 1, kPhrase);
      log_.Clear();
      Ask(request);
      EXPECT_FALSE(log_.Lines().empty()) << request;
      for (const std::string& line : log_.Lines()) {
        EXPECT_EQ(line.find(kPhrase), std::string::npos) << request << " logged " << line;
      }
    }
  }
  // The well-formed request still hands the phrase over.
  EXPECT_TRUE(services_.Called(std::string("SetEncryptionPassphrase(") + kPhrase + ")"));
}

}  // namespace
