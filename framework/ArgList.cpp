#include "framework/ArgList.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "framework/system/SystemStrings.h"

namespace {

bool StartsLikeOption(const char* word) { return word[0] == '-' || word[0] == '/'; }

bool IsEmptyName(const char* name) { return !name || !name[0]; }

// A word that starts like an option but holds a number (-5, /2) counts as a value.
bool EndsValues(const char* word) { return StartsLikeOption(word) && !isdigit((unsigned char)word[1]); }

// Converts with the given parser; false when the word starts with no digits at all.
template <class Number, class Parser>
bool ParseNumber(const char* word, Parser parse, Number* value) {
  char* end = nullptr;
  const Number parsed = parse(word, &end);
  if (end == word) return false;
  *value = parsed;
  return true;
}

}  // namespace

void CArgList::Init(int count, char** words) {
  count_ = count;
  words_ = words;
}

bool CArgList::IsOption(const char* word, const char* name) const {
  return StartsLikeOption(word) && word[1] && strcmp(word + 1, name) == 0;
}

int CArgList::FindValuePosition(const char* name, int index) const {
  if (IsEmptyName(name)) return -1;
  for (int i = 1; i < count_; ++i) {
    if (IsOption(words_[i], name) && i + index >= 0 && i + index < count_) return i + index;
  }
  return -1;
}

bool CArgList::Has(const char* name) const {
  if (IsEmptyName(name)) return false;
  for (int i = 1; i < count_; ++i) {
    if (IsOption(words_[i], name)) return true;
  }
  return false;
}

int CArgList::CountValues(const char* name) const {
  if (IsEmptyName(name)) return 0;
  for (int i = 1; i < count_; ++i) {
    if (!IsOption(words_[i], name)) continue;
    int values = 0;
    while (i + 1 + values < count_ && !EndsValues(words_[i + 1 + values])) ++values;
    return values;
  }
  return 0;
}

const char* CArgList::GetString(const char* name, const char* defaultValue, int index) const {
  const int position = FindValuePosition(name, index);
  return position >= 0 ? words_[position] : defaultValue;
}

const char* CArgList::GetString(const char* name, const char* defaultValue, char* destination,
                                size_t destinationSize, int index) const {
  const char* found = GetString(name, defaultValue, index);
  if (!found || !destination) return nullptr;
  strlcpy(destination, found, destinationSize);
  return destination;
}

long CArgList::GetInt(const char* name, long defaultValue, int index) const {
  const int position = FindValuePosition(name, index);
  long value = defaultValue;
  if (position >= 0) ParseNumber(words_[position], [](const char* w, char** e) { return strtol(w, e, 0); }, &value);
  return value;
}

double CArgList::GetDouble(const char* name, int index, double defaultValue) const {
  const int position = FindValuePosition(name, index);
  double value = defaultValue;
  if (position >= 0) ParseNumber(words_[position], [](const char* w, char** e) { return strtod(w, e); }, &value);
  return value;
}
