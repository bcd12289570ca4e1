/*
 * Exercises the writing of documents: what is written must have the expected bytes and, in raw
 * form, read back as an equal tree. Rendering goes through a CXmlOutput, which directs the same
 * calls to a text builder, a stream, a fixed buffer, UTF-16 or nothing. A seeded generator
 * supplies random trees that are rendered, parsed and compared, and the remaining tests pin down
 * exact text for layouts, item positions, decoding, cut buffers and characters that a document may
 * not hold.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "framework/xml/Xml.h"

namespace {

using ElementPtr = std::unique_ptr<CXmlElement>;

// Trees of the kind the system writes: valid names, texts holding the five special characters
// and "&#", trimmed non-empty contents at most one per gap between children, comments without
// '>' and CDATA sections without "]]>".
class TreeGenerator {
 public:
  // A fixed seed repeats the same trees on every run of a build. Each draw advances one shared
  // sequence, so adding or moving a draw changes all the trees after it.
  explicit TreeGenerator(uint32_t seed) : random_(seed) {}

  std::unique_ptr<CXmlDoc> Document() {
    auto document = std::make_unique<CXmlDoc>();
    // Empty text still gives a header and a root, which is then renamed and filled.
    document->LoadText("");
    CXmlElement* root = document->GetRoot();
    root->SetName(Name().c_str());
    Fill(root, 0);
    // Up to two header comments, at position 0 or 1. Each is handed to the header and not freed
    // here.
    for (uint32_t position : Positions(Below(3), 1)) {
      auto* comment = new CXmlComment;
      comment->Init(nullptr, 0, CommentText().c_str());
      document->GetHeader()->AddComment(comment, position);
    }
    return document;
  }

 private:
  // A number from 0 to limit - 1. The limit must be above 0, and the unsigned remainder keeps the
  // result from being negative.
  int Below(int limit) { return int(random_() % uint32_t(limit)); }

  std::string Name() {
    static const std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_";
    static const std::string rest = first + "0123456789.-";
    // A letter or underscore first, since XML lets no name begin with a digit, '.' or '-'; up to
    // seven further characters may be any of them.
    std::string name(1, first[random_() % first.size()]);
    for (int i = 0, length = Below(8); i < length; ++i) name += rest[random_() % rest.size()];
    return name;
  }

  std::string Text(int limit) {
    // Whole pieces make look-alikes of references frequent. They are added as plain text, so
    // "&#65;" must come back as these five characters and not as A.
    static const char* pieces[] = {"a", "Z", "7", " ", "\"", "'", "<", ">", "&", "#", ";",
                                   "&#", "&#65;", "&#x41;", "&amp;", "\r\n", "\t", "\xC3\xA9"};
    std::string text;
    for (int i = 0, length = Below(limit); i < length; ++i) {
      text += pieces[random_() % (sizeof(pieces) / sizeof(pieces[0]))];
    }
    return text;
  }

  std::string Trimmed() {
    // Neither end is ever a blank, so the text counts as trimmed and is never empty, whatever Text
    // puts between.
    std::string text(Below(2) ? "x" : "&#");
    text += Text(10);
    text += "y";
    return text;
  }

  std::string CommentText() {
    std::string text = Text(12);
    // Without a '>' the text cannot hold the closing mark, so the first --> is the writer's own
    // even when the text ends in dashes.
    for (char& c : text) c = c == '>' ? '-' : c;
    return text;
  }

  std::string CDataText() {
    // The added bracket meets the closing mark and gives ]]]>, from which the text must come back
    // with its own bracket.
    std::string text = Text(12) + "]";
    while (text.find("]]>") != std::string::npos) text.erase(text.find("]]>"), 3);
    return text;
  }

  // Positions in [0, children], ascending.
  std::vector<uint32_t> Positions(int count, uint32_t children) {
    std::vector<uint32_t> positions;
    for (int i = 0; i < count; ++i) positions.push_back(random_() % (children + 1));
    // Sorted, the items are added in the order in which a parser meets them.
    std::sort(positions.begin(), positions.end());
    return positions;
  }

  void Fill(CXmlElement* element, int depth) {
    for (int i = 0, count = Below(4); i < count; ++i) {
      element->AddAttrText(Name().c_str(), Text(10).c_str());
    }
    // Elements at depth 3 get no children, so a tree has at most three levels below the root, with
    // up to three children for each element.
    const uint32_t children = depth < 3 ? uint32_t(Below(4)) : 0;
    // The children come first because the items below take positions among them; the position
    // equal to their number lies after the last child.
    for (uint32_t i = 0; i < children; ++i) Fill(element->AddChildTag(Name().c_str()), depth + 1);
    for (uint32_t position = 0; position <= children; ++position) {
      // Two texts in one gap would stand side by side and could be read back as one.
      if (Below(3) == 0) element->AddContentText(Trimmed().c_str(), position);
    }
    for (uint32_t position : Positions(Below(3), children)) {
      element->AddCommentText(CommentText().c_str(), position);
    }
    for (uint32_t position : Positions(Below(2), children)) {
      element->AddCDataText(CDataText().c_str(), position);
    }
  }

  std::mt19937 random_;
};

std::string RenderToText(CXmlDoc& document, int raw) {
  CXmlTextBuilder text;
  CXmlOutput output = CXmlOutput::Builder(&text);
  document.GetRoot()->RenderWithHeader(output, raw, document.GetHeader(), nullptr);
  return text.Text();
}

std::string RenderToStream(CXmlDoc& document, int raw) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  CXmlOutput output = CXmlOutput::Stream(stream);
  const size_t written = document.Export(output, raw, document.GetHeader(), nullptr);
  // A memory stream sets the bytes and size reliably only when flushed or closed, so it is closed
  // before they are read. The memory then belongs to this function, which frees it after the copy.
  fclose(stream);
  std::string text(bytes, size);
  free(bytes);
  EXPECT_EQ(written, text.size());
  return text;
}

// Returns the text of one element without a header. The caller picks the kind of output because a
// stream and a builder lay out a lone text differently.
std::string RenderElement(CXmlElement* element, int depth, int withChildren, int raw,
                          bool stream) {
  if (!stream) {
    CXmlTextBuilder text;
    CXmlOutput output = CXmlOutput::Builder(&text);
    const size_t written = CXmlElement::Render(output, element, depth, withChildren, raw);
    EXPECT_EQ(written, text.Length());
    return text.Text();
  }
  char* bytes = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&bytes, &size);
  CXmlOutput output = CXmlOutput::Stream(file);
  CXmlElement::Render(output, element, depth, withChildren, raw);
  fclose(file);
  std::string text(bytes, size);
  free(bytes);
  return text;
}

ElementPtr Element(const char* tag, const CXmlLayout& layout) {
  ElementPtr element(CXmlElement::New(nullptr, tag));
  element->ApplyLayout(&layout);
  return element;
}

// The first number is the count of blanks for each level, with 0 standing for a tab. The last one
// keeps the attributes on the tag's line when it is 1.
constexpr CXmlLayout kOneLine = {1, 0, 1};
constexpr CXmlLayout kLines = {1, 0, 0};

TEST(XmlRender, RandomTreesParseBackEqualInBothLayouts) {
  const CXmlLayout layouts[] = {kOneLine, kLines, {0, 0, 0}, {3, 0, 1}};
  // Shared by all layouts, so each gets other trees: 4 layouts * 150 trees * 2 outputs make 1200
  // round trips.
  TreeGenerator generator(20071112);
  for (const CXmlLayout& layout : layouts) {
    for (int tree = 0; tree < 150; ++tree) {
      std::unique_ptr<CXmlDoc> document = generator.Document();
      document->ApplyLayout(&layout);
      for (int stream = 0; stream < 2; ++stream) {
        // The raw form is needed for reading back: without it a '<' in a value is written as it is
        // and would be taken for markup.
        const std::string text = stream ? RenderToStream(*document, 1) : RenderToText(*document, 1);
        CXmlDoc parsed;
        parsed.LoadText(text.c_str());
        ASSERT_EQ(parsed.GetError(nullptr), 0) << text;
        ASSERT_TRUE(parsed.IsComplete());
        ASSERT_EQ(parsed.Differs(*document), 0)
            << "layout " << layout.indentWidth << "/" << int(layout.oneLine) << " stream "
            << stream << "\n" << text;
      }
    }
  }
}

TEST(XmlRender, TheSettingsDocumentIsFourLines) {
  CXmlDoc document;
  document.LoadText("");
  document.SetValue("KV_HD_ENCODER", "EnableAutoStart", "1");
  document.SetValue("KV_HD_ENCODER", "DecoderIP", "10.0.0.2");
  // Stored as a&amp;#b, so the "&#" cannot be taken for the start of a character reference on
  // reading.
  document.SetValue("KV_HD_ENCODER", "Pass", "a&#b<\"c\">");
  document.ApplyLayout(&kOneLine);
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
      "<root>\r\n"
      " <KV_HD_ENCODER EnableAutoStart=\"1\" DecoderIP=\"10.0.0.2\" "
      "Pass=\"a&amp;#b&lt;&quot;c&quot;&gt;\"/>\r\n"
      "</root>\r\n";
  EXPECT_EQ(RenderToText(document, 1), expected);
  EXPECT_EQ(RenderToStream(document, 1), expected);
  char buffer[512] = "";
  // The result 1 says that the whole text fitted into the buffer.
  ASSERT_EQ(document.SaveToBuffer(buffer, sizeof(buffer), 1), 1);
  EXPECT_EQ(std::string(buffer), expected);
}

TEST(XmlRender, ElementFormsFollowTheLayout) {
  struct Case {
    const char* tag;
    CXmlLayout layout;
    int depth;
    const char* expected;
  };
  // When attributes have lines of their own, they stand one step deeper than their tag: with a
  // width of 1 at depth 1 the tag follows one blank and each attribute two.
  const Case cases[] = {
      {"<e/>", kOneLine, 2, "  <e/>\r\n"},
      {"<e a=\"1\" b=\"x&amp;y\"/>", kOneLine, 0, "<e a=\"1\" b=\"x&amp;y\"/>\r\n"},
      {"<e a=\"1\" b=\"2\"/>", kLines, 1, " <e\r\n  a=\"1\"\r\n  b=\"2\"/>\r\n"},
      {"<e/>", {0, 0, 1}, 3, "\t\t\t<e/>\r\n"},
      {"<e a=\"1\"/>", {0, 0, 0}, 1, "\t<e\r\n\t\ta=\"1\"/>\r\n"},
  };
  for (const Case& c : cases) {
    ElementPtr element = Element(c.tag, c.layout);
    EXPECT_EQ(RenderElement(element.get(), c.depth, 1, 1, false), c.expected) << c.tag;
  }
  // Indentation is limited: width 20 at depth 10 would ask for 200 blanks before the tag and 220
  // before the attribute, but 127 and 142 are written.
  ElementPtr wide = Element("<e a=\"1\"/>", {20, 0, 0});
  EXPECT_EQ(RenderElement(wide.get(), 10, 1, 1, false),
            std::string(127, ' ') + "<e\r\n" + std::string(142, ' ') + "a=\"1\"/>\r\n");
}

TEST(XmlRender, ALoneTextStaysOnTheTagLineOnlyOnAStream) {
  ElementPtr element = Element("<e/>", kOneLine);
  element->AddContentText("t<", 0);
  EXPECT_EQ(RenderElement(element.get(), 1, 1, 1, true), " <e>t&lt;</e>\r\n");
  // The builder gets a line break after the start tag, but neither indentation before the text nor
  // a break after it.
  EXPECT_EQ(RenderElement(element.get(), 1, 1, 1, false), " <e>\r\nt&lt;</e>\r\n");
  EXPECT_EQ(RenderElement(element.get(), 1, 1, 0, false), " <e>\r\nt<</e>\r\n");
  ElementPtr lines = Element("<e/>", kLines);
  lines->AddContentText("t", 0);
  // With the other layout the text takes an indented line of its own on a stream too.
  EXPECT_EQ(RenderElement(lines.get(), 0, 1, 1, true), "<e>\r\n t\r\n</e>\r\n");
  // The two forms differ only in line ends around the text, which do not survive parsing, so both
  // read back equal.
  for (bool stream : {false, true}) {
    CXmlDoc parsed;
    parsed.LoadText(RenderElement(element.get(), 0, 1, 1, stream).c_str());
    EXPECT_EQ(parsed.GetRoot()->Differs(*element), 0);
  }
}

TEST(XmlRender, ItemsStandBeforeTheChildTheirPositionNames) {
  ElementPtr element = Element("<e/>", kLines);
  element->AddChildTag("<a/>");
  element->AddChildTag("<b/>");
  // A position is the index of the child that the item precedes: 0 is before a, 1 before b, and 2,
  // the number of children, after the last. The position decides, not the order of adding, so
  // "last" ends up behind "middle".
  element->AddCommentText("first", 0);
  element->AddCommentText("last", 2);
  element->AddContentText("middle", 1);
  element->AddCDataText("<![raw]", 1);
  const std::string expected =
      "<e>\r\n"
      " <!--first-->\r\n"
      " <a/>\r\n"
      " middle\r\n"
      " <![CDATA[<![raw]]]>\r\n"
      " <b/>\r\n"
      " <!--last-->\r\n"
      "</e>\r\n";
  EXPECT_EQ(RenderElement(element.get(), 0, 1, 1, false), expected);
}

TEST(XmlRender, WithoutChildrenAnElementOfOnlyChildrenIsEmpty) {
  ElementPtr element = Element("<e/>", kOneLine);
  element->AddChildTag("<a/>");
  EXPECT_EQ(RenderElement(element.get(), 0, 0, 1, false), "<e/>\r\n");
  // A comment is no child, so it is still written and forces a start and an end tag, although its
  // position counts the child that is left out.
  element->AddCommentText("c", 1);
  EXPECT_EQ(RenderElement(element.get(), 0, 0, 1, false), "<e>\r\n <!--c-->\r\n</e>\r\n");
}

TEST(XmlRender, NamesAreDecodedWithoutTheRawFlagAndEndTagsAlways) {
  ElementPtr element = Element("<e/>", kOneLine);
  element->SetName("n&m");
  element->AddAttrText("k", "<v>");
  // Comment text passes as it is under both flags: not escaped in raw form and not decoded
  // otherwise.
  element->AddCommentText("&lt;kept", 0);
  const std::string raw = RenderElement(element.get(), 0, 1, 1, false);
  EXPECT_EQ(raw, "<n&amp;m k=\"&lt;v&gt;\">\r\n <!--&lt;kept-->\r\n</n&m>\r\n");
  EXPECT_EQ(RenderElement(element.get(), 0, 1, 0, false),
            "<n&m k=\"<v>\">\r\n <!--&lt;kept-->\r\n</n&m>\r\n");
}

TEST(XmlRender, ABufferOutputIsCutAndStaysTerminated) {
  char buffer[16] = "abc";
  CXmlOutput output = CXmlOutput::Buffer(buffer, sizeof(buffer));
  // Writing goes on after the "abc" already in the buffer. Of the 15 characters that fit beside
  // the terminator 3 + 10 = 13 are then taken, so the next text is cut to 2.
  EXPECT_EQ(output.Write("0123456789"), 10u);
  EXPECT_FALSE(output.Failed());
  EXPECT_EQ(output.Write("xyzuvw"), 2u);
  EXPECT_TRUE(output.Failed());
  EXPECT_STREQ(buffer, "abc0123456789xy");

  CXmlDoc document;
  document.LoadText("<r><s k=\"a long enough value\"/></r>");
  char small[20] = "";
  // A result of 0 reports the cut, but the buffer still holds the first 19 characters and a
  // terminator.
  EXPECT_EQ(document.SaveToBuffer(small, sizeof(small), 1), 0);
  EXPECT_EQ(strlen(small), 19u);
  EXPECT_EQ(document.SaveToBuffer(nullptr, 0, 1), 0);

  // This output takes nothing and reports 0 characters, so the length it returns cannot serve to
  // measure a text.
  CXmlOutput nothing = CXmlOutput::Nothing();
  EXPECT_EQ(CXmlElement::Render(nothing, document.GetRoot(), 0, 1, 1), 0u);
  EXPECT_EQ(document.GetHeader()->WriteLines(nothing, 0), 0u);
}

TEST(XmlRender, Utf16OutputWritesLittleEndianUnits) {
  char* bytes = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&bytes, &size);
  CXmlOutput output = CXmlOutput::Utf16(stream);
  // Two characters of one unit each, a surrogate pair (D83D DE00) for the four-byte sequence, and
  // one unit for the stray byte FF, which keeps its value, make 5 units or 10 bytes.
  EXPECT_EQ(output.Write("a\xC3\xA9\xF0\x9F\x98\x80\xFF"), 10u);
  fclose(stream);
  // The length is given because the text holds zero bytes, at which the literal would otherwise
  // end.
  const std::string expected("a\0\xE9\0\x3D\xD8\x00\xDE\xFF\0", 10);
  EXPECT_EQ(std::string(bytes, size), expected);
  free(bytes);
}

// What WriteText makes of a text, stored (raw) form or plain.
std::string WrittenText(const std::string& text, bool stored) {
  CXmlTextBuilder builder;
  CXmlOutput output = CXmlOutput::Builder(&builder);
  const size_t written = output.WriteText(text.c_str(), stored);
  EXPECT_EQ(written, builder.Length());
  return builder.Text();
}

TEST(XmlRender, TextsNeverCarryACharacterADocumentMayNotHold) {
  struct Case {
    const char* text;
    const char* plain;   // written as plain text
    const char* stored;  // written as stored text
  };
  // EF BF BD is the replacement character U+FFFD. Tab, line feed and carriage return pass, and
  // each other control character becomes one replacement. Broken UTF-8 is replaced byte by byte,
  // so the surrogate ED A0 80 gives three and the cut E2 82 two, while the well-formed but
  // forbidden U+FFFE gives one. Literals are split after some hex escapes because a following a, b
  // or c would be read as a further hex digit.
  const Case cases[] = {
      {"a\tb\nc\rd", "a\tb\nc\rd", "a\tb\nc\rd"},
      {"x\x01y\x08z\x0B\x0C\x1F", "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "x\xEF\xBF\xBDy\xEF\xBF\xBDz\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xFF" "a\xC3" "b\xC0\xAF" "c", "\xEF\xBF\xBD" "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c",
       "\xEF\xBF\xBD" "a\xEF\xBF\xBD" "b\xEF\xBF\xBD\xEF\xBF\xBD" "c"},
      {"\xED\xA0\x80|\xEF\xBF\xBE|\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      // Markup that a stored text may hold passes; what it may not is escaped.
      {"&amp;&lt;&#65;&#x20AC;", "&amp;&lt;&#65;&#x20AC;", "&amp;&lt;&#65;&#x20AC;"},
      {"a&b<c\"d>e'f", "a&b<c\"d>e'f", "a&amp;b&lt;c&quot;d>e'f"},
      {"&#1;&#x1F;&#xFFFE;&#9;", "&#1;&#x1F;&#xFFFE;&#9;", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD&#9;"},
      {"&#;&#x;&#65", "&#;&#x;&#65", "&amp;#;&amp;#x;&amp;#65"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WrittenText(c.text, false), c.plain) << c.text;
    // In stored text a reference to a forbidden character, such as &#1;, is replaced as a whole,
    // while &#9;, a tab, stays. An '&' that begins no complete reference is escaped, as in "&#65"
    // without its semicolon.
    EXPECT_EQ(WrittenText(c.text, true), c.stored) << c.text;
  }
  CXmlTextBuilder builder;
  CXmlOutput output = CXmlOutput::Builder(&builder);
  EXPECT_EQ(output.WriteText(nullptr, true), 0u);
}

TEST(XmlRender, ADocumentReadLenientlyIsWrittenWellFormed) {
  CXmlDoc document;
  document.LoadText(
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<!--c\x01-->\r\n"
      "<root>\r\n <S A=\"1\x02&amp;&\xFF<\" B=\"&#3;\">text\x1B&<![CDATA[d\x04]]></S>\r\n</root>\r\n");
  const std::string text = RenderToText(document, 1);
  // Unsigned, because with a signed char the bytes of the replacement character would be negative
  // and count as control characters.
  for (unsigned char c : text) {
    EXPECT_FALSE(c < 0x20 && c != '\t' && c != '\n' && c != '\r') << int(c) << " in " << text;
    EXPECT_NE(c, 0xFF) << text;
  }
  // Traced through the value: the control byte is replaced, the existing &amp; stays, the bare '&'
  // is escaped, FF is replaced and '<' is escaped.
  EXPECT_NE(text.find("A=\"1\xEF\xBF\xBD&amp;&amp;\xEF\xBF\xBD&lt;\""), std::string::npos) << text;
  EXPECT_NE(text.find("B=\"\xEF\xBF\xBD\""), std::string::npos) << text;
  CXmlDoc parsed;
  parsed.LoadText(text.c_str());
  EXPECT_EQ(parsed.GetError(nullptr), 0);
}

}  // namespace
