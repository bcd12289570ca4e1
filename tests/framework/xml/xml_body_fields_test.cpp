/*
 * Checks the helpers that read and write the fields of a parsed body document. The fixture wraps a
 * fragment in an XML declaration and a body element, parses it into one shared document, and
 * serializes that document again so that a test can see which elements a call has created. A
 * fixture test therefore loads its fragment before calling any helper. Reading an element's text
 * creates a missing element, while reading an attribute does not. The last tests run without the
 * fixture and cover a document with no root, escaping to a string and the check on a text's first
 * bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/xml/XmlBodyFields.h"
#include "framework/xml/XmlDocument.h"

namespace {

// A parsed reply body as the bandwidth client and the sealed exchanges receive it.
class BodyFields : public ::testing::Test {
 protected:
  // The ASSERT macros return only from Load itself, which also is why it returns void. A fragment
  // that fails to parse marks the test as failed, but the test body still goes on.
  void Load(const std::string& inner) {
    text_ = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body>" + inner + "</body>";
    ASSERT_EQ(CXmlDoc::Open(&document_, text_.c_str(), kXmlLoadText), 1);
    ASSERT_EQ(document_.GetError(nullptr), kXmlStatusClean);
  }

  std::string Rendered() {
    // The buffer is zero-filled and the result is built from c_str(), so the string ends at the
    // first zero byte and carries no padding. The rendered document has to fit in 64 KB.
    std::string buffer(64 * 1024, '\0');
    EXPECT_EQ(document_.SaveToBuffer(buffer.data(), buffer.size(), 1), 1);
    return buffer.c_str();
  }

  // Declared before document_, so it is destroyed after it and the parsed text outlives the
  // document.
  std::string text_;
  CXmlDoc document_;
};

TEST_F(BodyFields, TheBandwidthReplyKbps) {
  Load("<reply kbps=\"12500\" />");
  EXPECT_EQ(XmlGetIntAttr(&document_, "reply", "kbps", 1), 12500);
  // A missing attribute and a missing element both read as 0, so a caller can't tell them from a
  // stored 0.
  EXPECT_EQ(XmlGetIntAttr(&document_, "reply", "missing", 1), 0);
  EXPECT_EQ(XmlGetIntAttr(&document_, "absent", "kbps", 1), 0);
}

TEST_F(BodyFields, TextReadersGiveTheStoredTextAndCreateAMissingField) {
  Load("<name>a &amp; b</name><count> -42x</count>");
  // Text readers return the stored, still escaped form; nothing is decoded here.
  EXPECT_EQ(XmlGetText(&document_, "name"), "a &amp; b");
  EXPECT_EQ(XmlGetText(&document_, std::string("name")), "a &amp; b");
  // Leading space is skipped and reading stops at the first character that is no digit: " -42x"
  // gives -42.
  EXPECT_EQ(XmlGetTextInt(&document_, "count"), -42);
  EXPECT_EQ(XmlGetTextInt(&document_, std::string("count")), -42);
  // This has to come before the two reads below, because those reads add the elements.
  EXPECT_EQ(Rendered().find("missing"), std::string::npos);
  EXPECT_EQ(XmlGetText(&document_, "missing"), "");
  EXPECT_EQ(XmlGetTextInt(&document_, "other"), 0);
  const std::string rendered = Rendered();
  EXPECT_NE(rendered.find("<missing"), std::string::npos) << rendered;
  EXPECT_NE(rendered.find("<other"), std::string::npos) << rendered;
  EXPECT_EQ(XmlGetChildCount(&document_, "missing"), 0u);
}

TEST_F(BodyFields, ALongFieldTextIsCutToItsBuffer) {
  // The first text is longer than the limit and loses its tail; the second is exactly at the limit
  // and comes back whole.
  Load("<long>" + std::string(5000, 'z') + "</long><edge>" + std::string(kXmlFieldTextMax, 'e') + "</edge>");
  EXPECT_EQ(XmlGetText(&document_, "long"), std::string(kXmlFieldTextMax, 'z'));
  EXPECT_EQ(XmlGetText(&document_, "edge"), std::string(kXmlFieldTextMax, 'e'));
}

TEST_F(BodyFields, AStringFieldNameIsCutTo1023Characters) {
  // The element name is exactly as long as the limit, so the added "tail" is cut off and the
  // lookup still finds it. Two longer names that share this beginning would reach the same field.
  const std::string name(kXmlFieldNameMax, 'n');
  Load("<" + name + ">found</" + name + ">");
  EXPECT_EQ(XmlGetText(&document_, name + "tail"), "found");
}

TEST_F(BodyFields, AttributesRawAndPlain) {
  Load("<user name=\"a&amp;b\" id=\"7\" />");
  // The last argument picks the form: 1 gives the stored text, 0 the decoded one.
  EXPECT_EQ(XmlGetAttr(&document_, "user", "name", 1), "a&amp;b");
  EXPECT_EQ(XmlGetAttr(&document_, "user", "name", 0), "a&b");
  EXPECT_EQ(XmlGetAttr(&document_, "user", "none", 0), "");
  EXPECT_EQ(XmlGetAttr(&document_, "nobody", "name", 0), "");
  EXPECT_EQ(Rendered().find("nobody"), std::string::npos);  // attribute readers create nothing
}

TEST_F(BodyFields, IntegerReadersRefuseValuesOf1023StoredCharacters) {
  // Stored lengths: short has 1021 + 1 = 1022 characters and is read, long has 1022 + 1 = 1023 and
  // is refused with 0. The amp value has 1018 + 5 = 1023 stored characters but only 1019 once
  // decoded.
  Load("<f short=\"" + std::string(1021, '0') + "1" + "\" long=\"" +
       std::string(1022, '0') + "1\" amp=\"" + std::string(1018, '0') + "&amp;\" />");
  EXPECT_EQ(XmlGetIntAttr(&document_, "f", "short", 1), 1);
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "short", 1), 1);
  EXPECT_EQ(XmlGetIntAttr(&document_, "f", "long", 1), 0);
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "long", 1), 0);
  // The stored length counts, even where the plain value is shorter.
  EXPECT_EQ(XmlGetIntAttr(&document_, "f", "amp", 0), 0);
}

TEST_F(BodyFields, DigitByDigitReading) {
  Load("<f neg=\"-12\" hex=\"1a\" empty=\"\" plain=\"305\" inner=\"1-2\" />");
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "neg", 1), -12);
  // Each character adds its code minus '0' without a digit check: 'a' is 97 - 48 = 49, so "1a"
  // gives 1 * 10 + 49 = 59. XmlGetIntAttr stops at the 'a' and gives 1.
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "hex", 1), 59);
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "empty", 1), 0);
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "plain", 1), 305);
  // Only a leading '-' is a sign. Step by step: 1, then 1 * 10 - 3 = 7, then 7 * 10 + 2 = 72.
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "inner", 1), 100 - 30 + 2);  // '-' inside counts as -3
  EXPECT_EQ(XmlGetIntAttrDigits(&document_, "f", "absent", 1), 0);
  EXPECT_EQ(XmlGetIntAttr(&document_, "f", "hex", 1), 1);
}

TEST_F(BodyFields, ItemsByIndex) {
  Load("<list><item v=\"10\" /><item v=\"20\" /></list>");
  EXPECT_EQ(XmlGetChildCount(&document_, "list"), 2u);
  // Indexes start at 0, and the readers pick an item by position, without its element name.
  EXPECT_EQ(XmlGetItemAttr(&document_, 1, "list", "v", 1), "20");
  EXPECT_EQ(XmlGetItemIntAttr(&document_, 0, "list", "v", 1), 10);
  EXPECT_EQ(XmlGetItemAttr(&document_, 2, "list", "v", 1), "");  // index equal to the count
  EXPECT_EQ(XmlGetItemIntAttr(&document_, 2, "list", "v", 1), 0);
  EXPECT_EQ(XmlGetItemAttr(&document_, 0, "nolist", "v", 1), "");
}

TEST_F(BodyFields, WritersCreateFieldAndAttributeAndEscapeUnlessRaw) {
  Load("");
  // The body is still empty, so this one call makes both the element and the attribute. Later
  // writes to the same names replace the value.
  ASSERT_TRUE(XmlSetAttr(&document_, "user", "name", "a&b", 0));
  EXPECT_EQ(XmlGetAttr(&document_, "user", "name", 1), "a&amp;b");
  ASSERT_TRUE(XmlSetAttr(&document_, "user", "name", "x&amp;y", 1));
  EXPECT_EQ(XmlGetAttr(&document_, "user", "name", 0), "x&y");
  ASSERT_TRUE(XmlSetIntAttr(&document_, "user", "id", -3, 0));
  EXPECT_EQ(XmlGetIntAttr(&document_, "user", "id", 0), -3);
  EXPECT_EQ(XmlGetAttr(&document_, "user", "id", 1), "-3");
  const std::string rendered = Rendered();
  EXPECT_NE(rendered.find("name=\"x&amp;y\""), std::string::npos) << rendered;
  // Searches again from one past the first match, so a second user element would be found.
  EXPECT_EQ(rendered.find("<user", rendered.find("<user") + 1), std::string::npos);  // one field
}

TEST_F(BodyFields, ItemWritersSetAnExistingItemOrAppendANewOne) {
  Load("<list><item v=\"10\" /></list>");
  ASSERT_TRUE(XmlSetItemIntAttr(&document_, 0, "list", "item", "v", 11, 0));
  EXPECT_EQ(XmlGetItemIntAttr(&document_, 0, "list", "v", 0), 11);
  EXPECT_EQ(XmlGetChildCount(&document_, "list"), 1u);
  ASSERT_TRUE(XmlSetItemAttr(&document_, 1, "list", "item", "v", "new", 0));  // index equal to the count
  // An index past the end does not leave a gap: the new item takes the next free position, here 2
  // rather than 9.
  ASSERT_TRUE(XmlSetItemAttr(&document_, 9, "list", "item", "w", "far", 0));  // far past it
  EXPECT_EQ(XmlGetChildCount(&document_, "list"), 3u);
  EXPECT_EQ(XmlGetItemAttr(&document_, 1, "list", "v", 0), "new");
  EXPECT_EQ(XmlGetItemAttr(&document_, 2, "list", "w", 0), "far");
  // The list itself is missing here, so it is made first and the item becomes its index 0.
  ASSERT_TRUE(XmlSetItemAttr(&document_, 0, "made", "entry", "k", "1", 0));
  EXPECT_EQ(XmlGetItemAttr(&document_, 0, "made", "k", 0), "1");
}

TEST(BodyFieldsWithoutRoot, ReadersGiveNothingAndWritersFail) {
  // Never opened, so there is no root to attach a field to: writers report false, and readers fall
  // back to an empty text or 0.
  CXmlDoc empty;
  EXPECT_EQ(XmlGetText(&empty, "f"), "");
  EXPECT_EQ(XmlGetIntAttr(&empty, "f", "a", 1), 0);
  EXPECT_FALSE(XmlSetAttr(&empty, "f", "a", "v", 0));
  EXPECT_FALSE(XmlSetItemAttr(&empty, 0, "f", "i", "a", "v", 0));
  EXPECT_EQ(XmlGetChildCount(nullptr, "f"), 0u);
}

TEST(XmlEscapeToString, EscapesAsTheLibraryStores) {
  EXPECT_EQ(XmlEscapeToString("a&b\"<>'"), "a&amp;b&quot;&lt;&gt;&apos;");
  EXPECT_EQ(XmlEscapeToString("plain"), "plain");
  EXPECT_EQ(XmlEscapeToString(""), "");
  EXPECT_EQ(XmlEscapeToString(nullptr), "");
}

TEST(IsXmlText, LooksAtTheFirst16Bytes) {
  const std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body></body>";
  EXPECT_TRUE(IsXmlText(body.data(), body.size()));
  // The first 16 bytes end with the major version digit, <?xml version="1, so 15 bytes lack the
  // digit that separates 1.0 from 2.0. A byte order mark shifts the text and makes the check fail.
  EXPECT_TRUE(IsXmlText(body.data(), 16));
  EXPECT_FALSE(IsXmlText(body.data(), 15));  // too short to tell
  const std::string withMark = "\xEF\xBB\xBF" + body;
  EXPECT_FALSE(IsXmlText(withMark.data(), withMark.size()));
  const std::string version2 = "<?xml version=\"2.0\"?>";
  EXPECT_FALSE(IsXmlText(version2.data(), version2.size()));
  EXPECT_FALSE(IsXmlText(nullptr, 100));
}

}  // namespace
