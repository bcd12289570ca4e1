/*
 * Exercises the search for elements by a query, a row of conditions that must all hold, each made
 * of a subject, an operator and a value. Find runs a query over one small tree and returns the
 * matching names in search order, which puts an element after its own descendants. The document's
 * own search first walks to a section and then looks below it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "framework/xml/Xml.h"

namespace {

// Descendants of the root in search order: Inner, Section1, SECOND, other, Label.
constexpr const char* kTree =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
    "<root>\r\n"
    " <Section1 a=\"5\" x=\"a&amp;b\">\r\n"
    "  <Inner v=\"10\">first text</Inner>\r\n"
    " </Section1>\r\n"
    " <SECOND a=\"20\"/>\r\n"
    " <other a=\"abc\"/>\r\n"
    " <Label text=\"two words here\"/>\r\n"
    "</root>\r\n";

class XmlQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    document_.LoadText(kTree);
    ASSERT_EQ(document_.GetError(nullptr), 0);
  }

  // The names of the matches, joined by blanks; checks that the count agrees with them.
  std::string Find(const std::string& query, int depth) {
    // The search is given no array size; sixteen places are ample for the five descendants in the
    // tree.
    CXmlElement* found[16] = {};
    const uint32_t count = document_.GetRoot()->FindPath(query.c_str(), found, depth);
    EXPECT_EQ(document_.GetRoot()->FindPath(query.c_str(), nullptr, depth), count) << query;
    std::string names;
    for (uint32_t i = 0; i < count && i < 16; ++i) {
      if (i) names += ' ';
      names += found[i]->StoredName();
    }
    return names;
  }

  CXmlDoc document_;
};

TEST_F(XmlQuery, ConditionsSelectInSearchOrder) {
  struct Case {
    const char* query;
    int depth;
    const char* expected;
  };
  // As a subject, ? stands for the name, ! for the path below the root, ~ with an index for a
  // content text, and a plain word for an attribute. Quoted patterns ignore case, so "Sec*" also
  // finds SECOND, and they meet decoded values: x is stored as a&amp;b but matches "a&b". Depth 1
  // leaves out Inner, which lies two levels down.
  const Case cases[] = {
      {"? == \"Sec*\"", -1, "Section1 SECOND"},
      {"? != \"Sec*\"", -1, "Inner other Label"},
      {"a >= 10", -1, "SECOND"},  // "abc" and a missing attribute are no numbers
      {"a != 5", -1, "SECOND"},
      {"v == 10", -1, "Inner"},
      {"! == \"Section1\\Inner\"", -1, "Inner"},
      {"~0 == \"FIRST*\"", -1, "Inner"},
      {"~1 == \"x*\"", -1, ""},
      {"x == \"a&b\"", -1, "Section1"},
      {"text == \"two words*\"", -1, "Label"},
      {"? == \"Sec*\" a < 10", -1, "Section1"},
      {"? == \"*\"", 1, "Section1 SECOND other Label"},
      {"? == \"*\"", 0, ""},
      {"? => \"x\"", -1, "Inner Section1 SECOND other Label"},  // an unknown operator holds
  };
  for (const Case& c : cases) EXPECT_EQ(Find(c.query, c.depth), c.expected) << c.query;
}

TEST_F(XmlQuery, IncompleteConditionsSelectEveryCandidate) {
  const std::string all = "Inner Section1 SECOND other Label";
  for (const char* query : {"", "?", "? ==", "? == ", "? == \"Sec*\" a"}) {
    // The whole condition before the lone a still filters; only the unfinished rest is ignored.
    const std::string expected = std::string(query).find("Sec") != std::string::npos
                                     ? "Section1 SECOND"
                                     : all;
    EXPECT_EQ(Find(query, -1), expected) << '"' << query << '"';
  }
  EXPECT_EQ(document_.GetRoot()->FindPath(nullptr, nullptr, -1), 5u);
}

TEST_F(XmlQuery, OverlongPartsMatchNothing) {
  LogCapture log;
  const std::string longest(kXmlQueryPartLength, 'x');
  // No element has this attribute, and a missing one counts as different from a quoted text, so
  // all five match. One character more makes the condition overlong and nothing matches.
  EXPECT_EQ(Find(longest + " != \"zz\"", -1), "Inner Section1 SECOND other Label");
  EXPECT_EQ(Find(longest + "y != \"zz\"", -1), "");
  const std::string longestOperator(kXmlQueryOperatorLength, '=');
  // A row of '=' of this length is an unknown operator, which holds for every candidate, so an
  // empty result can only come from the length.
  EXPECT_EQ(Find("? " + longestOperator + " \"x\"", -1), "Inner Section1 SECOND other Label");
  EXPECT_EQ(Find("? =" + longestOperator + " \"x\"", -1), "");
  // No element has this name, so the empty result alone proves little; the log does. Three
  // overlong queries, each searched twice, give six lines: one for a search, not one for a
  // candidate.
  EXPECT_EQ(Find("? == \"" + longest + "\"", -1), "");
  // Find searches twice: with and without an output array.
  EXPECT_EQ(log.Starting("4 XMLM: Query condition too long").size(), 6u);
}

TEST_F(XmlQuery, DocumentSearchStartsAtTheSection) {
  CXmlElement* found[4] = {};
  // The section itself is no candidate, so "*" finds Inner alone.
  EXPECT_EQ(document_.FindPath("Section1", "? == \"*\"", found, -1), 1u);
  EXPECT_STREQ(found[0]->StoredName(), "Inner");
  EXPECT_EQ(document_.FindPath("", "a == 20", found, 1), 1u);
  EXPECT_STREQ(found[0]->StoredName(), "SECOND");
  // A missing section gives no matches; the search does not fall back to the root.
  EXPECT_EQ(document_.FindPath("Missing", "", found, -1), 0u);
  EXPECT_EQ(document_.FindPath("Section1\\Inner", "", found, -1), 0u);
}

}  // namespace
