/*
 * Tests a value against an operator and an operand. An operand that starts with a quote is a
 * wildcard pattern, compared without regard to case; any other is compared as a whole decimal
 * number. An operator that the chosen branch does not know passes the test there.
 */
#include "framework/xml/XmlMatching.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/system/SystemStrings.h"

namespace {

// Quoted operands are copied into a pattern of at most this many bytes with the terminator.
constexpr size_t kPatternSize = 1000;

bool SameCharacter(char a, char b, int caseSensitive) {
  if (caseSensitive) return a == b;
  return toupper(static_cast<unsigned char>(a)) == toupper(static_cast<unsigned char>(b));
}

// The decimal number a text starts with; false for a text that reads as 0 without starting
// with '0' (no number at all).
bool ReadNumber(const char* text, int32_t* number) {
  *number = int32_t(strtol(text, nullptr, 10));
  // "12px" reads as 12 and "0" as 0, while "abc" and " 0" are no numbers.
  return *number != 0 || text[0] == '0';
}

int TestPattern(const char* value, const char* op, const char* quoted) {
  char pattern[kPatternSize];
  strlcpy(pattern, quoted + 1, sizeof(pattern));
  const size_t length = strlen(pattern);
  // The last character, taken to be the closing quote, is dropped unless the copy was cut: "ab*"
  // with its quotes becomes ab*.
  if (length > 0 && strlen(quoted + 1) < sizeof(pattern)) pattern[length - 1] = 0;
  const bool any = strcmp(pattern, "*") == 0;
  if (strcmp(op, "==") == 0) return any || WildcardMatch(value, pattern, 0) == 1;
  if (strcmp(op, "!=") == 0) return !any && WildcardMatch(value, pattern, 0) != 1;
  return 1;
}

int TestNumbers(const char* value, const char* op, const char* operand) {
  int32_t left, right;
  // A side that is no number makes the condition false, even for "!=".
  if (!ReadNumber(value, &left) || !ReadNumber(operand, &right)) return 0;
  if (strcmp(op, "==") == 0) return left == right;
  if (strcmp(op, "!=") == 0) return left != right;
  if (strcmp(op, ">=") == 0) return left >= right;
  if (strcmp(op, "<=") == 0) return left <= right;
  if (strcmp(op, "<") == 0) return left < right;
  if (strcmp(op, ">") == 0) return left > right;
  return 1;
}

}  // namespace

// Returns 1 for a match, 0 for a mismatch and -1 when the text ended before the pattern did.
int WildcardMatch(const char* text, const char* pattern, int caseSensitive) {
  if (!text) text = "";
  if (!pattern) pattern = "";
  if (*pattern == 0) return *text == 0 ? 1 : 0;
  for (;;) {
    if (*pattern == '*') {
      if (pattern[1] == 0) return 1;
      for (; *text; ++text) {
        // Tries the rest of the pattern on each tail: "abc" with "*c" fails at a and b and matches
        // at c. Only 0 moves on to the next tail; -1 ends the search, since a shorter tail cannot
        // match either.
        const int result = WildcardMatch(text, pattern + 1, caseSensitive);
        if (result != 0) return result;
      }
      return -1;
    }
    if (*text == 0) return -1;
    if (*pattern != '?' && !SameCharacter(*pattern, *text, caseSensitive)) return 0;
    ++pattern;
    ++text;
    if (*pattern == 0) return *text == 0 ? 1 : 0;
  }
}

bool IsWildcardMatch(const char* text, const char* pattern, int caseSensitive) {
  return (pattern && strcmp(pattern, "*") == 0) || WildcardMatch(text, pattern, caseSensitive) == 1;
}

int XmlTestCondition(const char* value, const char* op, const char* operand) {
  if (!value) value = "";
  if (!op) op = "";
  if (!operand) operand = "";
  if (operand[0] == '"') return TestPattern(value, op, operand);
  return TestNumbers(value, op, operand);
}
