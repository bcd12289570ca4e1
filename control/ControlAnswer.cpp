/*
 * Appends pairs to one string; the "=" makes it non-empty after the first, so later ones get their
 * "&".
 */
#include "control/ControlAnswer.h"

#include <cstdio>

int ControlAnswer::AddAnswer(const char* name, const char* value) {
  if (!text_.empty()) text_ += '&';
  text_ += name ? name : "";
  text_ += '=';
  text_ += value ? value : "";
  return 1;
}

int ControlAnswer::AddResult(long number) {
  char text[32];
  snprintf(text, sizeof(text), "%li", number);
  return AddAnswer("result", text);
}
