// The query language of CXmlElement::FindPath and CXmlDoc::FindPath: a search among the
// descendants of an element for those that satisfy every condition of a query text.
//
// A query is a run of conditions "subject operator operand", the three parts and the
// conditions separated by single blanks:
// - subject "?": the element's name; "!": its path below the root, its own name included;
//   "~n" (n decimal): the text of its text content number n (from 0), empty when it has fewer;
//   any other subject: the value of the attribute of that name, empty when it has none. All
//   texts are compared decoded.
// - operator: "==", "!=", ">=", "<=", "<" or ">" (XmlTestCondition).
// - operand: a word compared as a decimal integer, or a text in double quotes (which may hold
//   blanks and runs to the next double quote, or to the end) matched as a wildcard pattern
//   without regard to letter case.
// A condition without a blank after its subject or after its operator, or without an operand,
// ends the query; a query without any complete condition selects every candidate.
#pragma once

#include <cstddef>

// Longest subject and operand, and longest operator, of a condition. A condition with a longer
// part is refused (logged) and no candidate satisfies it.
constexpr size_t kXmlQueryPartLength = 295;
constexpr size_t kXmlQueryOperatorLength = 95;
