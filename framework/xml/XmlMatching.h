// The tests behind the XML library's pattern search: wildcard matching of texts and conditions
// on values.
#pragma once

// Matches a text against a pattern: '*' matches any run of characters (also none), '?' one
// character, any other character itself, case folded to upper case unless caseSensitive is set.
// 1 match, 0 mismatch, -1 when the text ran out before the pattern could be met.
int WildcardMatch(const char* text, const char* pattern, int caseSensitive);
// True for the pattern "*" alone (even against an empty text) or when WildcardMatch gives 1.
bool IsWildcardMatch(const char* text, const char* pattern, int caseSensitive);

// Tests a value against an operator ("==", "!=", ">=", "<=", "<", ">") and an operand. An
// operand in double quotes is a wildcard pattern (case ignored; only "==" and "!=" test it); any
// other operand and the value are compared as signed 32-bit decimal integers, and a text that
// is not a number fails. An operator outside the list holds. Returns 1 or 0.
int XmlTestCondition(const char* value, const char* op, const char* operand);
