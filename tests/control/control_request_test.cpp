#include <gtest/gtest.h>

#include <string>

#include "control/ControlAnswer.h"
#include "control/ControlRequest.h"

namespace {

TEST(ControlRequest, PrefixNameAndValueAreSplitAsTheFrontEndWritesThem) {
  struct Case {
    const char* text;
    RequestMode mode;
    bool wellFormed;
    const char* name;
    const char* path;
    const char* value;
  };
  const std::string longest(127, 'n');
  const std::string tooLong(128, 'n');
  const Case cases[] = {
      {"get::port", RequestMode::kGet, true, "port", "port", ""},
      {"set::AntiJamming::5", RequestMode::kSet, true, "antijamming", "AntiJamming::5", "5"},
      {"set::encoder::VIDEO::SET D1", RequestMode::kSet, true, "encoder", "encoder::VIDEO::SET D1", "VIDEO::SET D1"},
      {"set::x::", RequestMode::kSet, true, "x", "x::", ""},
      {"set::AntiJamming:5", RequestMode::kSet, false, "", "AntiJamming:5", ""},  // single colon
      {"get::port:", RequestMode::kGet, false, "", "port:", ""},
      {"get::::port", RequestMode::kGet, false, "", "::port", ""},             // empty name
      {"get::x", RequestMode::kGet, true, "x", "x", ""},                       // 6 bytes: a get
      {"get::", RequestMode::kCommand, true, "get", "get::", ""},              // 5 bytes: a command
      {"GET::port", RequestMode::kCommand, true, "get", "GET::port", "port"},  // upper-case prefix
      {"Set::port::1", RequestMode::kCommand, true, "set", "Set::port::1", "port::1"},
      {"restart", RequestMode::kCommand, true, "restart", "restart", ""},
      {"quit::now", RequestMode::kCommand, true, "quit", "quit::now", "now"},
      {"", RequestMode::kCommand, false, "", "", ""},
      {":x", RequestMode::kCommand, false, "", ":x", ""},
  };
  for (const Case& c : cases) {
    const ControlRequest request = ParseControlRequest(c.text);
    EXPECT_EQ(request.mode, c.mode) << c.text;
    EXPECT_EQ(request.wellFormed, c.wellFormed) << c.text;
    if (c.wellFormed) {
      EXPECT_STREQ(request.name, c.name) << c.text;
      EXPECT_STREQ(request.value, c.value) << c.text;
    }
    EXPECT_STREQ(request.path, c.path) << c.text;
  }
  EXPECT_TRUE(ParseControlRequest(("get::" + longest + "::v").c_str()).wellFormed);
  EXPECT_FALSE(ParseControlRequest(("get::" + tooLong + "::v").c_str()).wellFormed);
  EXPECT_FALSE(ParseControlRequest(tooLong.c_str()).wellFormed);
  EXPECT_FALSE(ParseControlRequest(nullptr).wellFormed);
}

TEST(ControlRequest, ThePassPhraseNeverReachesTheRequestLog) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"set::EncryptionKey::hunter2", "set::EncryptionKey::***"},
      {"set::encryptionkey::a::b", "set::encryptionkey::***"},
      {"SET::ENCRYPTIONKEY::hunter2", "SET::ENCRYPTIONKEY::***"},
      {"get::EncryptionKey:hunter2", "get::EncryptionKey::***"},
      {"EncryptionKey::hunter2", "EncryptionKey::***"},
      {"set::EncryptionKeyhunter2", "set::EncryptionKey::***"},
      {"get::EncryptionKey", "get::EncryptionKey"},
      {"set::EncryptionMode::1", "set::EncryptionMode::1"},
      {"set::systemname::Encryption", "set::systemname::Encryption"},
  };
  for (const Case& c : cases) EXPECT_EQ(RequestLogText(c.text), c.shown) << c.text;
}

TEST(ControlAnswer, PairsAreJoinedWithAmpersandsWithoutEscaping) {
  ControlAnswer answer;
  answer.AddText("a&b=c");
  answer.AddResult(-9223372036854775807L - 1);
  answer.AddAnswer("x", nullptr);
  EXPECT_EQ(answer.Text(), "result=a&b=c&result=-9223372036854775808&x=");
  answer.Clear();
  answer.AddResult(4294967295L);
  EXPECT_EQ(answer.Text(), "result=4294967295");
}

}  // namespace
