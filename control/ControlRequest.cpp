#include "control/ControlRequest.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kPrefixLength = 5;  // "get::" and "set::"
constexpr size_t kShortestPrefixedRequest = 6;
constexpr const char* kSecretName = "encryptionkey";

}  // namespace

ControlRequest ParseControlRequest(const char* text) {
  ControlRequest request;
  if (!text) return request;
  const char* rest = text;
  if (strlen(text) >= kShortestPrefixedRequest) {
    if (strncmp(text, "get::", kPrefixLength) == 0) {
      request.mode = RequestMode::kGet;
      rest += kPrefixLength;
    } else if (strncmp(text, "set::", kPrefixLength) == 0) {
      request.mode = RequestMode::kSet;
      rest += kPrefixLength;
    }
  }
  request.path = rest;
  const size_t nameLength = strcspn(rest, ":");
  if (nameLength == 0 || nameLength >= kRequestNameBytes) return request;
  for (size_t i = 0; i < nameLength; ++i) request.name[i] = char(tolower(static_cast<unsigned char>(rest[i])));
  request.name[nameLength] = '\0';
  const char* end = rest + nameLength;
  if (*end == ':') {
    if (end[1] != ':') return request;
    request.value = end + 2;
  } else {
    request.value = end;
  }
  request.wellFormed = true;
  return request;
}

std::string RequestLogText(const char* text) {
  if (!text) return "";
  // The secret's name is looked for anywhere in the text with case, blanks and punctuation
  // ignored, so that no misspelt prefix, stray blank or separator lets the phrase through.
  std::string folded;
  std::vector<size_t> origin;  // where each folded letter stands in the text
  for (size_t at = 0; text[at] != '\0'; ++at) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (!isalnum(c)) continue;
    folded += char(tolower(c));
    origin.push_back(at);
  }
  const size_t found = folded.find(kSecretName);
  if (found == std::string::npos) return text;
  const size_t end = origin[found + strlen(kSecretName) - 1] + 1;
  std::string shown(text, end);
  if (text[end] != '\0') shown += "::***";
  return shown;
}
