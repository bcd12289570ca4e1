// The answer of one control-socket request: pairs of a name, "=" and a value joined by "&",
// sent as they are, without escaping or line end.
#pragma once

#include <string>

class ControlAnswer {
 public:
  void Clear() { text_.clear(); }
  // Appends "&" when the answer is not empty, then name, "=" and value (null: empty). Returns 1.
  int AddAnswer(const char* name, const char* value);
  // The number as "%li" under the name "result". Returns 1.
  int AddResult(long number);
  // The text under the name "result".
  int AddText(const char* value) { return AddAnswer("result", value); }

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

 private:
  std::string text_;
};
