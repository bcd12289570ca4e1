/*
 * Checks what the parser makes of whole texts. The fixture hands a terminated copy of the text to
 * XmlParseElements together with a header and a document: the tree comes back as the result,
 * comments outside the root go to the header, and the status is read from the document. The later
 * tests nest elements up to and past kXmlNestingLimit and walk such a tree on a thread with a
 * small stack, where recursion without a bound would crash.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/xml/Xml.h"

namespace {

std::string Stored(const CXmlElement* element) { return element->StoredName(); }

// Parses a text at the top level as the loader does and keeps what the parser made.
class XmlParserTest : public ::testing::Test {
 protected:
  CXmlElement* Parse(const std::string& text) {
    header_.Init("<?xml version=\"1.0\"?>");
    // The parser takes writable characters, so it gets a copy with its own terminator; the
    // comparison below holds it to leaving the text as it was.
    buffer_.assign(text.begin(), text.end());
    buffer_.push_back(0);
    // The new tree is built before reset frees the former one. An element pointer from an earlier
    // Parse call dangles after this line.
    root_.reset(XmlParseElements(&header_, nullptr, buffer_.data(), &document_));
    EXPECT_EQ(std::string(buffer_.data()), text) << "the text must be unchanged";
    return root_.get();
  }

  CXmlDoc document_;
  CXmlHeader header_;
  std::vector<char> buffer_;
  std::unique_ptr<CXmlElement> root_;
};

TEST_F(XmlParserTest, PlacesContentsCommentsAndChildrenByPosition) {
  CXmlElement* a = Parse("<a>x<b/>y<!--c-->z</a>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Stored(a), "a");
  ASSERT_EQ(a->GetContentCount(), 3u);
  const char* texts[] = {"x", "y", "z"};
  // A position is the number of child elements read before the item: y and z both follow b, and
  // the comment between them does not count.
  const uint32_t positions[] = {0, 1, 1};
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_STREQ(a->GetContents()[i]->StoredText(), texts[i]);
    EXPECT_EQ(a->GetContents()[i]->GetPosition(), positions[i]);
  }
  ASSERT_EQ(a->GetChildCount(), 1u);
  EXPECT_EQ(Stored(a->GetChild(0)), "b");
  EXPECT_EQ(a->GetChild(0)->GetParent(), a);
  ASSERT_EQ(a->GetCommentCount(), 1u);
  EXPECT_STREQ(a->GetComments()[0]->GetText(), "c");
  EXPECT_EQ(a->GetComments()[0]->GetPosition(), 1u);
  EXPECT_EQ(document_.GetError(nullptr), 0);
}

TEST_F(XmlParserTest, BuildsNestedElementsWithAttributes) {
  CXmlElement* root =
      Parse("<root>\r\n <s k=\"v\" n=\"a&amp;b\">\r\n  <t/>\r\n  <u>text</u>\r\n </s>\r\n</root>\r\n");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(root->GetChildCount(), 1u);
  CXmlElement* s = root->GetChild(0);
  ASSERT_EQ(s->GetAttrCount(), 2u);
  EXPECT_STREQ(s->GetAttrs()[1]->StoredValue(), "a&amp;b");
  ASSERT_EQ(s->GetChildCount(), 2u);
  EXPECT_EQ(Stored(s->GetChild(1)), "u");
  EXPECT_STREQ(s->GetChild(1)->GetContents()[0]->StoredText(), "text");
  EXPECT_EQ(root->GetContentCount() + s->GetContentCount(), 0u);
  EXPECT_EQ(s->GetChild(1)->GetLayoutLevel(), 2);
}

TEST_F(XmlParserTest, TrimsBlanksAroundTextAndDropsBlankText) {
  CXmlElement* a = Parse("<a> \t\r\n <b/>\r\n  two  words \t</a>");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetContentCount(), 1u);
  EXPECT_STREQ(a->GetContents()[0]->StoredText(), "two  words");
}

TEST_F(XmlParserTest, CommentsOutsideTheRootGoIntoTheHeader) {
  CXmlElement* root = Parse("<!--before--> text <r></r> <!--after-->");
  ASSERT_NE(root, nullptr);
  ASSERT_EQ(header_.GetCommentCount(), 2u);
  EXPECT_STREQ(header_.GetComments()[0]->GetText(), "before");
  // In the header the position tells the sides of the root apart, 0 before it and 1 after it. The
  // loose text in front of the root is dropped.
  EXPECT_EQ(header_.GetComments()[0]->GetPosition(), 0u);
  EXPECT_STREQ(header_.GetComments()[1]->GetText(), "after");
  EXPECT_EQ(header_.GetComments()[1]->GetPosition(), 1u);
  EXPECT_EQ(root->GetContentCount(), 0u);
}

TEST_F(XmlParserTest, ACommentDoesNotDisturbTheSearchForTheEnd) {
  // Were the <b in the comment counted as a start tag, the search would wait for one more end tag
  // and report an unclosed element.
  CXmlElement* a = Parse("<a><!-- <b --><c/></a>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(document_.GetError(nullptr), 0);
  ASSERT_EQ(a->GetCommentCount(), 1u);
  EXPECT_STREQ(a->GetComments()[0]->GetText(), " <b ");
  ASSERT_EQ(a->GetChildCount(), 1u);
  EXPECT_EQ(Stored(a->GetChild(0)), "c");
}

TEST_F(XmlParserTest, AGreaterThanSignEndsACommentEarly) {
  CXmlElement* a = Parse("<a><!-- x > y --></a>");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetCommentCount(), 1u);
  // The comment ends at the first >, and the two characters before it are cut as if they were the
  // closing dashes: " x " loses x and a blank, leaving one blank. The rest is read as text.
  EXPECT_STREQ(a->GetComments()[0]->GetText(), " ");
  ASSERT_EQ(a->GetContentCount(), 1u);
  EXPECT_STREQ(a->GetContents()[0]->StoredText(), "y -->");
}

TEST_F(XmlParserTest, ProcessingInstructionsAndShortCommentsBecomeComments) {
  CXmlElement* a = Parse("<a><?pi data?><!---->x</a>");
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->GetCommentCount(), 2u);
  // The same cutting applies here: four characters go at the front, <?pi, and two before the >, a
  // and ?, which leaves " dat".
  EXPECT_STREQ(a->GetComments()[0]->GetText(), " dat");
  EXPECT_STREQ(a->GetComments()[1]->GetText(), "");
  EXPECT_STREQ(a->GetContents()[0]->StoredText(), "x");
}

TEST_F(XmlParserTest, CDataKeepsMarkupAndInnerBlanks) {
  CXmlElement* a = Parse("<a><![CDATA[ <x> & </y> ]]><b/><![CDATA[]]></a>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(document_.GetError(nullptr), 0);
  ASSERT_EQ(a->GetCDataCount(), 2u);
  EXPECT_STREQ(a->GetCData()[0]->GetText(), " <x> & </y> ");
  EXPECT_EQ(a->GetCData()[0]->GetPosition(), 0u);
  EXPECT_STREQ(a->GetCData()[1]->GetText(), "");
  EXPECT_EQ(a->GetCData()[1]->GetPosition(), 1u);
  EXPECT_EQ(a->GetChildCount(), 1u);
}

TEST_F(XmlParserTest, ACDataSectionOutsideAnyElementIsSkipped) {
  CXmlElement* root = Parse("<![CDATA[x]]><r/>");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(Stored(root), "r");
  EXPECT_EQ(root->GetCDataCount(), 0u);
}

TEST_F(XmlParserTest, AMissingEndTagGivesNoElementAndStatusTwo) {
  // No partial tree comes back, although b itself is complete.
  EXPECT_EQ(Parse("<a><b></b>"), nullptr);
  EXPECT_EQ(document_.GetError(nullptr), kXmlStatusUnclosed);
}

TEST_F(XmlParserTest, ADocumentTypeDeclarationHidesTheRoot) {
  // The declaration is not skipped; it leads to the same null result and status as a missing end
  // tag.
  EXPECT_EQ(Parse("<!DOCTYPE r><r></r>"), nullptr);
  EXPECT_EQ(document_.GetError(nullptr), kXmlStatusUnclosed);
}

TEST_F(XmlParserTest, TheLastTopLevelElementWithContentBecomesTheRoot) {
  struct Case {
    const char* text;
    const char* root;
  };
  // What decides is a separate end tag, not content: such an element replaces the root found so
  // far, while an empty-element tag is taken only when there is none yet.
  const Case cases[] = {
      {"<a></a><b></b>", "b"},
      {"<a/><b/>", "a"},
      {"<a></a><b/>", "a"},
      {"<a/><b></b>", "b"},
  };
  for (const Case& c : cases) {
    CXmlElement* root = Parse(c.text);
    ASSERT_NE(root, nullptr) << c.text;
    EXPECT_EQ(Stored(root), c.root) << c.text;
  }
}

TEST_F(XmlParserTest, AcceptsMismatchedEndTagsAndDuplicateAttributes) {
  // End tags are paired by nesting and their names are not compared, so </c> closes b.
  CXmlElement* a = Parse("<a k=\"1\" k=\"2\"><b></c></a>");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetAttrCount(), 2u);
  ASSERT_EQ(a->GetChildCount(), 1u);
  EXPECT_EQ(Stored(a->GetChild(0)), "b");
}

TEST_F(XmlParserTest, EntitiesStayInStoredForm) {
  CXmlElement* a = Parse("<a>a&amp;b</a>");
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->GetContents()[0]->StoredText(), "a&amp;b");
  char plain[8];
  a->GetContents()[0]->GetValue(plain, 0);
  EXPECT_STREQ(plain, "a&b");
}

TEST_F(XmlParserTest, MarkupWithoutAClosingSignEndsTheLevelQuietly) {
  CXmlElement* a = Parse("<a>x</a><b");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Stored(a), "a");
  EXPECT_EQ(document_.GetError(nullptr), 0);
  // A null root need not come with an error status, so callers have to check both.
  EXPECT_EQ(Parse("no markup at all"), nullptr);
  EXPECT_EQ(document_.GetError(nullptr), 0);
}

std::string Repeated(const std::string& piece, uint32_t count) {
  std::string text;
  for (uint32_t i = 0; i < count; ++i) text += piece;
  return text;
}

std::string Nested(uint32_t levels) { return Repeated("<a>", levels) + Repeated("</a>", levels); }

// Levels from the element down its first children.
uint32_t LevelsDown(const CXmlElement* element) {
  uint32_t levels = 0;
  for (; element; element = element->GetChild(0)) ++levels;
  return levels;
}

TEST_F(XmlParserTest, NestingStopsAtTheLimit) {
  struct Case {
    uint32_t levels;
    int status;
  };
  // The limit counts the root as the first level. Past it a tree still comes back, cut to the
  // limit, with the status that a missing end tag gives without any tree.
  const Case cases[] = {
      {kXmlNestingLimit, kXmlStatusClean},
      {kXmlNestingLimit + 1, kXmlStatusUnclosed},
      {10000, kXmlStatusUnclosed},
  };
  for (const Case& c : cases) {
    // The cases share one document, so the status left by the one before is cleared first.
    document_.SetStatus(kXmlStatusClean);
    CXmlElement* root = Parse(Nested(c.levels));
    ASSERT_NE(root, nullptr) << c.levels;
    EXPECT_EQ(document_.GetError(nullptr), c.status) << c.levels;
    EXPECT_EQ(LevelsDown(root), kXmlNestingLimit) << c.levels;
  }
}

TEST_F(XmlParserTest, AnElementPastTheLimitCutsItsLevelShortAndTheLevelAboveGoesOn) {
  // x stands at the last level: its child b is refused and c after it is not read; d, after x's
  // end tag, is.
  const uint32_t above = kXmlNestingLimit - 1;
  CXmlElement* root =
      Parse(Repeated("<a>", above) + "<x><b><i/></b><c/></x><d/>" + Repeated("</a>", above));
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(document_.GetError(nullptr), kXmlStatusUnclosed);
  CXmlElement* parent = root;
  while (parent->GetChildCount() == 1) parent = parent->GetChild(0);
  // The walk stops where two children stand, at x's parent. If d had been lost, it would have gone
  // on into x, one level further down.
  EXPECT_EQ(parent->GetLevel(), kXmlNestingLimit - 2);
  ASSERT_EQ(parent->GetChildCount(), 2u);
  EXPECT_EQ(Stored(parent->GetChild(0)), "x");
  EXPECT_EQ(parent->GetChild(0)->GetChildCount(), 0u);
  EXPECT_EQ(Stored(parent->GetChild(1)), "d");
}

// Runs the body on a thread with a 64 KiB stack, as small as the program's threads may have.
void OnSmallStack(void (*body)()) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, 64 * 1024), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* argument) -> void* {
                  // A lambda without captures converts to a plain function pointer, which travels
                  // through the thread's void* argument and is cast back here.
                  reinterpret_cast<void (*)()>(argument)();
                  return nullptr;
                },
                reinterpret_cast<void*>(body)),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(XmlNesting, DeepTextLoadsAndItsTreeIsWalkedOnASmallStack) {
  OnSmallStack([] {
    const std::string text = "<?xml version=\"1.0\"?>" + Nested(10000);
    ASSERT_GE(text.size(), 70000u);
    CXmlDoc document;
    document.LoadText(text.c_str());
    EXPECT_EQ(document.GetError(nullptr), kXmlStatusUnclosed);
    EXPECT_TRUE(document.IsComplete());
    // Every walk over the deepest tree the library holds: render, parse back, copy, compare.
    CXmlTextBuilder rendered;
    CXmlOutput output = CXmlOutput::Builder(&rendered);
    document.GetRoot()->RenderWithHeader(output, 1, document.GetHeader(), nullptr);
    CXmlDoc again;
    again.LoadText(rendered.Text());
    // The rendered tree was already cut to the limit and has its end tags, so reading it again
    // gives a clean status and an equal tree.
    EXPECT_EQ(again.GetError(nullptr), kXmlStatusClean);
    EXPECT_EQ(again.Differs(document), 0);
    CXmlDoc copy;
    copy.Assign(document);
    EXPECT_EQ(copy.Differs(document), 0);
    EXPECT_GT(document.GetMemoryUsage(), 0u);
  });
}

}  // namespace
