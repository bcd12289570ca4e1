/*
 * Checks the wildcard matcher and the condition test with tables of inputs and expected results.
 * WildcardMatch reports three outcomes, IsWildcardMatch folds them into yes or no, and
 * XmlTestCondition compares a value either with a number or, when the operand starts with a quote,
 * with a wildcard pattern.
 */
#include <gtest/gtest.h>

#include <string>

#include "framework/xml/XmlMatching.h"

namespace {

TEST(XmlWildcard, MatchesStarsQuestionMarksAndCase) {
  struct Case {
    const char* text;
    const char* pattern;
    int caseSensitive;
    // 1 is a match, 0 a mismatch or text left over, and -1 means the text ended while the pattern
    // still needed characters, as with "ab" against "abc".
    int result;
  };
  const Case cases[] = {
      {"abc", "a*c", 0, 1},   {"abc", "a?c", 0, 1},  {"abc", "*", 0, 1},     {"abc", "ABC", 0, 1},
      {"abc", "ABC", 1, 0},   {"abc", "abd", 0, 0},  {"ab", "abc", 0, -1},   {"ab", "*x", 0, -1},
      {"xAb", "*ab", 1, -1},  {"xAb", "*ab", 0, 1},  {"", "", 0, 1},         {"a", "", 0, 0},
      {"", "*", 0, 1},        {"", "?", 0, -1},      {"abc", "a*", 0, 1},    {"abc", "*c", 0, 1},
      {"abc", "a**c", 0, 1},  {"abcbc", "*bc", 0, 1}, {"abc", "abc?", 0, -1}, {"abcd", "abc", 0, 0},
      {"SecTion", "sec*", 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WildcardMatch(c.text, c.pattern, c.caseSensitive), c.result)
        << c.text << " ~ " << c.pattern << " case " << c.caseSensitive;
  }
}

TEST(XmlWildcard, IsWildcardMatchAcceptsALoneStarForAnyText) {
  EXPECT_TRUE(IsWildcardMatch("", "*", 1));
  EXPECT_TRUE(IsWildcardMatch("abc", "A?C", 0));
  EXPECT_FALSE(IsWildcardMatch("ab", "abc", 0));
  EXPECT_FALSE(IsWildcardMatch("abc", "ABC", 1));
}

TEST(XmlCondition, ComparesNumbersAndQuotedPatterns) {
  struct Case {
    const char* value;
    const char* op;
    const char* operand;
    int result;
  };
  // A value without a leading number fails even !=, as "abc" does against 7, and an operator such
  // as "=" or "=>" comes out true. Quoted patterns ignore case.
  const Case cases[] = {
      {"10", ">=", "9", 1},     {"10", "<", "9", 0},      {"9", "<=", "9", 1},
      {"-3", "<", "2", 1},      {"7", ">", "-1", 1},      {"5", "!=", "5", 0},
      {"0", "==", "0", 1},      {"abc", "==", "0", 0},    {"abc", "!=", "7", 0},
      {"", ">=", "10", 0},      {"12abc", "==", "12", 1}, {"5", "==", "x", 0},
      {" 0", "==", "0", 0},     {"5", "=", "6", 1},       {"5", "=>", "6", 1},
      {"aB", "==", "\"*b\"", 1}, {"aB", "!=", "\"*b\"", 0}, {"ac", "==", "\"*b\"", 0},
      {"ac", "!=", "\"*b\"", 1}, {"", "==", "\"*\"", 1},    {"x", "!=", "\"*\"", 0},
      {"x", ">=", "\"y\"", 1},   {"a b", "==", "\"a b\"", 1}, {"\"", "==", "\"", 0},
      {"", "==", "\"", 1},       {"abc", "==", "\"abc", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(XmlTestCondition(c.value, c.op, c.operand), c.result)
        << "'" << c.value << "' " << c.op << " " << c.operand;
  }
}

TEST(XmlCondition, CutsOverlongQuotedOperandsWithoutOverrun) {
  const std::string operand = "\"" + std::string(5000, 'a') + "*\"";
  const std::string value(999, 'a');  // the pattern keeps its first 999 characters
  // The star lies beyond the cut, so 999 letters match exactly; with all 5000 letters kept, this
  // value would run out early.
  EXPECT_EQ(XmlTestCondition(value.c_str(), "==", operand.c_str()), 1);
  EXPECT_EQ(XmlTestCondition("b", "==", operand.c_str()), 0);
}

}  // namespace
