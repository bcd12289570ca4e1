#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/Base64.h"
#include "framework/SealedBody.h"
#include "framework/xml/XmlBodyFields.h"
#include "framework/xml/XmlDocument.h"

namespace {

const std::string kBodyStart = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>";
const std::string kMessage = kBodyStart + "<login user=\"cam1\" /></body>";
constexpr uint32_t kNow = 1700000000;

uint32_t FixedNow() { return kNow; }

// Every test here reads the injected clock; the system clock comes back afterwards.
class SealedBody : public ::testing::Test {
 protected:
  void SetUp() override { SealSetClock(FixedNow); }
  void TearDown() override { SealSetClock(nullptr); }
};

TEST_F(SealedBody, KeyWordsPackThePasswordLittleEndianAndAddTheTime) {
  uint32_t words[4];
  SealKeyWords("0123456789abcdefXYZ", 0, words);  // only the first 16 bytes count
  EXPECT_EQ(words[0], 0x33323130u);
  EXPECT_EQ(words[1], 0x37363534u);
  EXPECT_EQ(words[2], 0x62613938u);
  EXPECT_EQ(words[3], 0x66656463u);
  SealKeyWords("ab", 0xFFFFFFFFu, words);  // shorter passwords leave zeros; the time wraps
  EXPECT_EQ(words[0], 0x00006261u - 1);
  EXPECT_EQ(words[1], 0xFFFFFFFFu);
  EXPECT_EQ(words[3], 0xFFFFFFFFu);
  SealKeyWords(nullptr, 9, words);
  EXPECT_EQ(words[2], 9u);
}

TEST_F(SealedBody, AHighPasswordByteIsTakenAsSigned) {
  uint32_t words[4];
  SealKeyWords("a\x80", 5, words);
  EXPECT_EQ(words[0], 0xFFFF8061u + 5);  // 0x80 sign-extends over the higher bytes
  SealKeyWords("\xFF" "bcd" "\x90" "fgh", 0, words);
  EXPECT_EQ(words[0], 0xFFFFFFFFu);
  EXPECT_EQ(words[1], 0xFFFFFF90u);
  SealKeyWords("abc\xC0", 0, words);  // in the top byte nothing is above it
  EXPECT_EQ(words[0], 0xC0636261u);
}

TEST_F(SealedBody, SealedLengthIsWholeBlocks) {
  EXPECT_EQ(Rc6SealText(std::string(16, 'x'), "pw", 1).size(), 16u);
  EXPECT_EQ(Rc6SealText(std::string(17, 'x'), "pw", 1).size(), 32u);
  EXPECT_TRUE(Rc6SealText("", "pw", 1).empty());
}

TEST_F(SealedBody, AnEmptyPasswordAtTimeZeroIsTheAllZeroKey) {
  // The published RC6 vector of a zero key and a zero block.
  const std::vector<uint8_t> sealed = Rc6SealText(std::string(16, '\0'), "", 0);
  const std::vector<uint8_t> expected = {0x8f, 0xc3, 0xa5, 0x36, 0x56, 0xb1, 0xf7, 0x78,
                                         0xc1, 0x29, 0xdf, 0x4e, 0x98, 0x48, 0xa4, 0x1e};
  EXPECT_EQ(sealed, expected);
}

TEST_F(SealedBody, OpenBlocksReversesTheSealAndKeepsThePadding) {
  std::vector<uint8_t> sealed = Rc6SealText("hello", "secret", 77);
  Rc6OpenBlocks(sealed.data(), sealed.size() / 16, "secret", 77);
  EXPECT_EQ(std::string(sealed.begin(), sealed.end()), std::string("hello") + std::string(11, '\0'));
}

TEST_F(SealedBody, OpensWithTheGivenTimeStampOnly) {
  const std::string sealed = SealTextBase64(kMessage, "pw", 1234);
  const std::string padded = kMessage + std::string((16 - kMessage.size() % 16) % 16, '\0');
  EXPECT_EQ(OpenSealedText(sealed, "pw", 1234), padded);
  EXPECT_EQ(OpenSealedText(sealed, "pw", 1235), "");
  EXPECT_EQ(OpenSealedText(sealed, "other", 1234), "");
}

TEST_F(SealedBody, TheWindowRunsFromTwoSecondsAheadToTwentySevenBack) {
  const struct {
    int offset;
    bool opens;
  } cases[] = {{3, false}, {2, true}, {0, true}, {-1, true}, {-27, true}, {-28, false}};
  for (const auto& c : cases) {
    const std::string sealed = SealTextBase64(kMessage, "pw", kNow + c.offset);
    EXPECT_EQ(!OpenSealedText(sealed, "pw").empty(), c.opens) << c.offset;
  }
}

TEST_F(SealedBody, WithoutATimeStampTheClockSeals) {
  EXPECT_EQ(SealTextBase64(kMessage, "pw"), SealTextBase64(kMessage, "pw", kNow));
}

TEST_F(SealedBody, OnlyAnXmlTextOpens) {
  const std::string sealed = SealTextBase64("not xml at all, but long enough", "pw", kNow);
  EXPECT_EQ(OpenSealedText(sealed, "pw"), "");
  EXPECT_EQ(OpenSealedText(sealed, "pw", kNow), "");
}

TEST_F(SealedBody, ShortOrDamagedTextsOpenToNothing) {
  const std::vector<uint8_t> sealed = Rc6SealText(kMessage, "pw", kNow);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"not Base64", "*** ***"},
      {"15 bytes", Base64Encode(sealed.data(), 15)},
      {"one block and a byte", Base64Encode(sealed.data(), 17)},
      {"cut by a blank", Base64Encode(sealed.data(), sealed.size()).insert(8, 1, ' ')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OpenSealedText(c.text, "pw"), "") << c.what;
    EXPECT_EQ(OpenSealedText(c.text, "pw", kNow), "") << c.what;
  }
}

TEST_F(SealedBody, BodyBytesAndTheyOpenBack) {
  const std::string body = BuildSealedBody(kMessage, "pw", "a&b\"<", kNow);
  const std::string sealed = SealTextBase64(kMessage, "pw", kNow);
  EXPECT_EQ(body, kBodyStart + "<encrypted enc_data=\"" + sealed +
                      "\" login=\"a&amp;b&quot;&lt;\" /></body>");

  CXmlDoc document;
  ASSERT_EQ(CXmlDoc::Open(&document, body.c_str(), kXmlLoadText), 1);
  EXPECT_EQ(document.GetError(nullptr), kXmlStatusClean);
  EXPECT_EQ(XmlGetAttr(&document, "encrypted", "login", 0), "a&b\"<");
  const std::string opened = OpenSealedText(XmlGetAttr(&document, "encrypted", "enc_data", 1), "pw");
  EXPECT_EQ(opened.substr(0, kMessage.size()), kMessage);
}

}  // namespace
