/*
 * Checks the conversion between plain text and its stored, escaped form in both directions. Two
 * helpers run the C-style functions into buffers of their own and compare the returned length with
 * the written string; the tables and the random texts go through them. Escaping replaces every
 * ampersand, even one that seems to start a reference, and decoding undoes one level per call,
 * which together make the round trip exact. The remaining tests cover null arguments, the raw flag
 * and the ownership of stored text.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/xml/XmlEscape.h"

namespace {

std::string Escaped(const std::string& plain) {
  // The call without a buffer only measures, and its result excludes the terminator, hence the +
  // 1. The '?' fill makes sure that the terminator comes from XmlEscape and not from a zeroed
  // buffer.
  std::vector<char> buffer(XmlEscape(plain.c_str(), nullptr) + 1, '?');
  const size_t length = XmlEscape(plain.c_str(), buffer.data());
  EXPECT_EQ(length, strlen(buffer.data()));
  return buffer.data();
}

std::string Unescaped(const std::string& stored) {
  // The stored size is enough, because a decoded reference takes fewer bytes than its written
  // form.
  std::vector<char> buffer(stored.size() + 1, '?');
  const size_t length = XmlUnescape(stored.c_str(), buffer.data());
  EXPECT_EQ(length, strlen(buffer.data()));
  return buffer.data();
}

struct TextCase {
  const char* input;
  const char* expected;
};

TEST(XmlEscape, EscapesTheFiveSpecialCharactersAndEveryAmpersand) {
  const TextCase cases[] = {
      {"plain text", "plain text"},
      {"\"", "&quot;"},
      {"'", "&apos;"},
      {"<", "&lt;"},
      {">", "&gt;"},
      {"&", "&amp;"},
      {"&#38;", "&amp;#38;"},
      {"&#x41;", "&amp;#x41;"},
      {"a<b>\"c\"&'d'", "a&lt;b&gt;&quot;c&quot;&amp;&apos;d&apos;"},
      {"", ""},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Escaped(c.input), c.expected) << c.input;
}

TEST(XmlEscape, MeasuresWithoutABufferAndTakesNull) {
  // Six for &quot;, four for &lt; and five for &amp;, without the terminator.
  EXPECT_EQ(XmlEscape("\"<&", nullptr), 6u + 4u + 5u);
  EXPECT_EQ(XmlEscape(nullptr, nullptr), 0u);
  char buffer[4] = "xyz";
  EXPECT_EQ(XmlEscape(nullptr, buffer), 0u);
}

TEST(XmlUnescape, DecodesEntitiesAndValidNumericReferences) {
  // Numeric references decode to UTF-8, so one may give several bytes: &#233; becomes the two
  // bytes C3 A9.
  const TextCase cases[] = {
      {"&quot;&apos;&lt;&gt;&amp;", "\"'<>&"},
      {"&amp;amp;", "&amp;"},                // one level per call
      {"&lt;&LT;", "<LT;"},                   // names are case-sensitive; the stray '&' goes
      {" &y", " y"},                          // an '&' that starts nothing known is dropped
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#233;", "\xC3\xA9"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#x1F600;", "\xF0\x9F\x98\x80"},
      {"&#0065;", "A"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(Unescaped(c.input), c.expected) << c.input;
}

TEST(XmlUnescape, KeepsMalformedOrInvalidNumericReferencesLiterally) {
  // Covers missing digits or semicolon, stray characters, signs, zero, a surrogate (D800) and
  // values above 10FFFF. These keep their '&', unlike an unknown name, whose '&' is dropped.
  const char* cases[] = {
      "&#",       "a&#",        "&#;",        "&#x;",       "&#65",      "&#65 ;",
      "&#12a;",   "&#0;",       "&#x0;",      "&#xD800;",   "&#x110000;", "&#99999999999;",
      "&#-5;",    "&#x-1;",     "pass&#word", "&#&#65;",
  };
  for (const char* stored : cases) {
    std::string expected = stored;
    // The first "&#" is kept and reading resumes right behind it, so the complete reference that
    // follows still decodes to 'A'.
    if (expected == "&#&#65;") expected = "&#A";
    EXPECT_EQ(Unescaped(stored), expected) << stored;
  }
}

TEST(XmlUnescape, TakesNullAndWritesNothingWithoutABuffer) {
  EXPECT_EQ(XmlUnescape("&lt;", nullptr), 1u);
  char buffer[4] = "xyz";
  XmlUnescape(nullptr, buffer);
  EXPECT_STREQ(buffer, "");
}

TEST(XmlEscape, RoundTripsEveryText) {
  std::vector<std::string> texts = {"&#",      "&#65;",      "&#x41;",   "&amp;", "&&##;;",
                                    "&#xD800;", "&#0;",       "x&#;y",    "\"'<>&", "",
                                    "&lt;",     "&#1114111;", "\xC3\xA9"};
  // The last two bytes are not valid UTF-8 on their own; they have to pass through both directions
  // unchanged.
  const std::string alphabet = "&#;xX0123456789aAfF<>\"' \t\r\n\x80\xff";
  // The fixed seed gives the same sequence on each run, so a failure can be repeated.
  std::mt19937 random(20071112);
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int length = int(random() % 24);
    for (int j = 0; j < length; ++j) text += alphabet[random() % alphabet.size()];
    texts.push_back(text);
  }
  for (const std::string& text : texts) {
    const std::string stored = Escaped(text);
    // '&' is left out of this search because the stored form itself uses it.
    EXPECT_EQ(stored.find_first_of("\"'<>"), std::string::npos) << text;
    EXPECT_EQ(Unescaped(stored), text) << stored;
  }
}

TEST(XmlGetText, FollowsTheGetterContract) {
  // Without a buffer the stored length comes back even when decoding is asked for. That is 7 here,
  // while the decoded text needs only 3, so a buffer sized from it fits both forms.
  EXPECT_EQ(XmlGetText("a&amp;b", nullptr, 0), 7u);
  EXPECT_EQ(XmlGetText("a&amp;b", nullptr, 1), 7u);
  char buffer[8];
  EXPECT_EQ(XmlGetText("a&amp;b", buffer, 1), 7u);
  EXPECT_STREQ(buffer, "a&amp;b");
  EXPECT_EQ(XmlGetText("a&amp;b", buffer, 0), 3u);
  EXPECT_STREQ(buffer, "a&b");
}

TEST(XmlStoreText, EscapesUnlessRaw) {
  // The returned text belongs to the caller and is released with free, not delete.
  char* escaped = XmlStoreText("a&b", 0);
  char* raw = XmlStoreText("a&amp;b", 1);
  EXPECT_STREQ(escaped, "a&amp;b");
  EXPECT_STREQ(raw, "a&amp;b");
  free(escaped);
  free(raw);
}

TEST(XmlPlainText, DecodesShortAndLongTexts) {
  // 304 stored characters, to check that a long text is decoded to its very end.
  const std::string longStored = std::string(300, 'x') + "&lt;";
  CXmlPlainText shortText("&gt;");
  CXmlPlainText longText(longStored.c_str());
  CXmlPlainText none(nullptr);
  EXPECT_STREQ(shortText.Text(), ">");
  EXPECT_EQ(std::string(longText.Text()), std::string(300, 'x') + "<");
  EXPECT_STREQ(none.Text(), "");
}

}  // namespace
