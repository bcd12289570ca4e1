// The profile's number reads: which texts are used as written, which give the default, and the one
// line the log says of each that is not used as written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"

namespace {

constexpr int kDefault = 77;
constexpr const char* kOutside = "is outside 32 bits (-2147483648 to 2147483647): the default 77 used";
constexpr const char* kTrailing = "has characters after the number: the default 77 used";
constexpr const char* kNotNumber = "is not a number in the digits 0 to 9: the default 77 used";
constexpr const char* kEmpty = "is empty: the default 77 used";

struct IntCase {
  const char* text;
  int value;
  const char* said;  // the line's reason and value after the key and text; null: no line
};

struct DoubleCase {
  const char* text;
  double value;
  const char* said;
};

const IntCase kIntCases[] = {
    // As written.
    {"3000", 3000, nullptr},
    {"0", 0, nullptr},
    {"-5", -5, nullptr},
    {"+12", 12, nullptr},
    {" 12", 12, nullptr},
    {"007", 7, nullptr},
    // The edges of 32 bits: beyond them the default, never the low 32 bits.
    {"2147483647", 2147483647, nullptr},
    {"-2147483648", -2147483647 - 1, nullptr},
    {"2147483648", kDefault, kOutside},
    {"-2147483649", kDefault, kOutside},
    {"4294967295", kDefault, kOutside},
    {"4294967296", kDefault, kOutside},
    {"4294967297", kDefault, kOutside},
    {"99999999999", kDefault, kOutside},
    {"99999999999999999999999", kDefault, kOutside},
    {"0x80000000", kDefault, kOutside},
    {"0xffffffff", kDefault, kOutside},
    // Base detection stays, and is said.
    {"0x7fffffff", 2147483647, "reads as a hexadecimal number: 2147483647 used"},
    {"0x10", 16, "reads as a hexadecimal number: 16 used"},
    {"010", 8, "has a leading 0 and reads as an octal number: 8 used"},
    {"08", kDefault, "has a leading 0 (an octal number) and a digit 8 or 9: the default 77 used"},
    // Anything after the number, or no number, gives the default.
    {"", kDefault, kEmpty},
    {"   ", kDefault, kEmpty},
    {"3000abc", kDefault, kTrailing},
    {"12 ", kDefault, kTrailing},
    {"1e3", kDefault, kTrailing},
    {"3.5", kDefault, "is not a whole number: the default 77 used"},
    {"0,8", kDefault, "has a decimal comma (the decimal mark is a point): the default 77 used"},
    {"abc", kDefault, kNotNumber},
    {"\xef\xbc\x93\xef\xbc\x90\xef\xbc\x90\xef\xbc\x90", kDefault, kNotNumber},  // fullwidth 3000
    {"\xd9\xa3\xd9\xa0\xd9\xa0\xd9\xa0", kDefault, kNotNumber},                  // Arabic-Indic 3000
    {"00000000000000000000000000000001", kDefault, "is longer than a number is read: the default 77 used"},
};

// The lines that begin with the prefix: the expected one alone, or none without one.
void ExpectSaid(LogCapture& log, const std::string& prefix, const char* expected) {
  const std::vector<std::string> lines = log.Starting(prefix);
  if (expected) {
    EXPECT_EQ(lines, std::vector<std::string>{expected});
  } else {
    EXPECT_EQ(lines, std::vector<std::string>{});
  }
}

class ProfileNumberRead : public ::testing::Test {
 protected:
  // A key of its own per case: the log says a key and text once per program.
  std::string Key(const std::string& name) { return name + std::to_string(++keys_); }

  MemoryProfile store_;
  CProfSect view_{&store_};
  LogCapture log_;
  int keys_ = 0;
};

TEST_F(ProfileNumberRead, IntegerTextsReadAsTheTableSaysAndTheLogSaysEachOnce) {
  for (const IntCase& c : kIntCases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const std::string key = Key("IntRow");
    view_.SetString(key.c_str(), c.text);
    log_.Clear();
    EXPECT_EQ(view_.GetInt(key.c_str(), kDefault), c.value);
    EXPECT_EQ(view_.GetInt(key.c_str(), kDefault), c.value);
    std::string shown = c.text;
    if (shown.size() > kNumberTextLength) shown = shown.substr(0, kNumberTextLength) + "...";
    const std::string line = "4 PROF: " + key + " \"" + shown + "\" " + (c.said ? c.said : "");
    ExpectSaid(log_, "4 PROF: " + key + " ", c.said ? line.c_str() : nullptr);
  }
}

TEST_F(ProfileNumberRead, MissingKeyGivesTheDefaultWithoutALine) {
  EXPECT_EQ(view_.GetInt("NeverStored", kDefault), kDefault);
  EXPECT_EQ(view_.GetInt("NeverStored", -1), -1);
  EXPECT_DOUBLE_EQ(view_.GetDouble("NeverStored", 3.0), 3.0);
  EXPECT_DOUBLE_EQ(view_.GetDouble("NeverStored", 0.8), 0.8);
  EXPECT_TRUE(log_.Starting("4 PROF:").empty());
}

TEST_F(ProfileNumberRead, DoubleTextsWithACommaOrTrailingCharactersGiveTheDefaultAndAreSaid) {
  const DoubleCase cases[] = {
      {"0.8", 0.8, nullptr},
      {"08000", 8000.0, nullptr},
      {".5", 0.5, nullptr},
      {"0,8", 3.0, "has a decimal comma (the decimal mark is a point): the default 3 used"},
      {"0.8s", 3.0, "has characters after the number: the default 3 used"},
      {"", 3.0, "is empty: the default 3 used"},
      {"fast", 3.0, "is not a number in the digits 0 to 9: the default 3 used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const std::string key = Key("DoubleRow");
    view_.SetString(key.c_str(), c.text);
    log_.Clear();
    EXPECT_DOUBLE_EQ(view_.GetDouble(key.c_str(), 3.0), c.value);
    const std::string line = "4 PROF: " + key + " \"" + c.text + "\" " + (c.said ? c.said : "");
    ExpectSaid(log_, "4 PROF: " + key + " ", c.said ? line.c_str() : nullptr);
  }
}

TEST_F(ProfileNumberRead, RegistryStaysBoundedAndKeepsSayingNewTexts) {
  const std::string key = Key("Many");
  for (int i = 0; i < 3000; ++i) {
    const std::string text = std::to_string(i) + "x";
    NoteSettingNotUsed("TEST", key.c_str(), text.c_str(), "is a test", "nothing");
  }
  EXPECT_EQ(log_.Starting("4 TEST: " + key + " ").size(), 3000u);
  // The newest are remembered.
  NoteSettingNotUsed("TEST", key.c_str(), "2999x", "is a test", "nothing");
  EXPECT_EQ(log_.Starting("4 TEST: " + key + " ").size(), 3000u);
}

TEST_F(ProfileNumberRead, RangeClampsOrGivesTheDefaultAndSaysTheRange) {
  const SettingRange port{1, 65535, SettingRange::kClamp};
  const SettingRange window{1, 1000, SettingRange::kDefault, true, 100000000};
  const struct {
    const SettingRange& range;
    const char* text;
    int value;
    const char* said;
  } cases[] = {
      {port, "1770", 1770, nullptr},
      {port, "1", 1, nullptr},
      {port, "65535", 65535, nullptr},
      {port, "-5", 1, "4 TEST: %s \"-5\" is outside 1..65535: 1 used"},
      {port, "0", 1, "4 TEST: %s \"0\" is outside 1..65535: 1 used"},
      {port, "70000", 65535, "4 TEST: %s \"70000\" is outside 1..65535: 65535 used"},
      {window, "100000000", 100000000, nullptr},
      {window, "1001", 300, "4 TEST: %s \"1001\" is outside 1..1000 (or 100000000): the default 300 used"},
      {window, "0", 300, "4 TEST: %s \"0\" is outside 1..1000 (or 100000000): the default 300 used"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text \"") + c.text + "\"");
    const std::string key = Key("Range");
    view_.SetString(key.c_str(), c.text);
    log_.Clear();
    EXPECT_EQ(ReadIntSetting(view_, "TEST", key.c_str(), c.range.outside == SettingRange::kClamp ? 1770 : 300,
                             c.range),
              c.value);
    char expected[256] = "";
    if (c.said) snprintf(expected, sizeof(expected), c.said, key.c_str());
    ExpectSaid(log_, "4 TEST: ", c.said ? expected : nullptr);
  }
}

}  // namespace
