#include "control/ControlRequest.h"

#include <strings.h>

#include <cctype>
#include <cstring>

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
  size_t nameAt = 0;
  if (strncasecmp(text, "get::", kPrefixLength) == 0 || strncasecmp(text, "set::", kPrefixLength) == 0) {
    nameAt = kPrefixLength;
  }
  const size_t secretLength = strlen(kSecretName);
  if (strncasecmp(text + nameAt, kSecretName, secretLength) != 0) return text;
  const size_t kept = nameAt + secretLength;
  std::string shown(text, kept);
  if (text[kept] != '\0') shown += "::***";
  return shown;
}
