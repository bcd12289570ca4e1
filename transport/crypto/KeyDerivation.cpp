/*
 * Turns pass phrases into cipher keys, builds the mask for stored keys and checks or decodes keys
 * written as hex. DeriveKey and BuildStoredKeyMask follow one pattern: start a hash context,
 * absorb the variable text and then a constant one, copy the digest out, wipe the context.
 * ReadMachineIdentifier fits the reader that BuildStoredKeyMask takes as a parameter, and the hex
 * functions build on each other, HexToKey16 decoding only what IsHexKeyText accepts.
 */
#include "transport/crypto/KeyDerivation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"
#include "transport/crypto/Md5.h"
#include "transport/crypto/Sha256.h"

namespace {

constexpr const char* kKeyTag = "NETW";
// Appended to the unit identifier before hashing; any fixed text would do.
constexpr const char kStoredKeyMaskText[] = "unit-mask";
// Pins the length only. Another text of 9 characters compiles too, but it changes the mask, and
// keys stored under the earlier one then unmask to wrong bytes.
static_assert(sizeof(kStoredKeyMaskText) - 1 == 9);
constexpr const char* kMachineIdPath = "/etc/machine-id";

bool IsKeyHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

size_t DeriveKey(int longKeyFlag, const char* passPhrase, uint8_t* out) {
  if (longKeyFlag != 0 && longKeyFlag != 1) return 0;
  const char* phrase = passPhrase ? passPhrase : "";
  const size_t phraseLength = strlen(phrase);
  uint8_t digest[kLongKeySize];
  size_t length;
  if (longKeyFlag == 0) {
    Md5Context context;
    Md5Init(&context);
    Md5Update(&context, phrase, uint32_t(phraseLength));
    Md5Update(&context, kKeySalt, sizeof(kKeySalt) - 1);
    length = Md5GetDigest(&context, digest);
    explicit_bzero(&context, sizeof(context));
  } else {
    Sha256Context context;
    Sha256Init(&context);
    Sha256Update(&context, phrase, phraseLength);
    Sha256Update(&context, kKeySalt, sizeof(kKeySalt) - 1);
    length = Sha256GetDigest(Sha256Final(&context), digest);
    explicit_bzero(&context, sizeof(context));
  }
  if (out) memcpy(out, digest, length);
  explicit_bzero(digest, sizeof(digest));
  return length;
}

bool ReadMachineIdentifier(char* text, size_t size) {
  FILE* file = fopen(kMachineIdPath, "re");
  if (!file) return false;
  char line[kUnitIdentifierLength + 1];
  const bool read = fgets(line, sizeof(line), file) != nullptr;
  fclose(file);
  if (!read) return false;
  // Cuts at the first line end, or at the terminator when a full buffer held none; a blank first
  // line yields an empty identifier and still returns true.
  line[strcspn(line, "\r\n")] = 0;
  strlcpy(text, line, size);
  return true;
}

void BuildStoredKeyMask(UnitIdentifierReader reader, uint8_t (&mask)[kStoredKeyMaskSize]) {
  char identifier[kUnitIdentifierLength + 1] = "";
  if (!reader || !reader(identifier, sizeof(identifier))) {
    identifier[0] = 0;
    LogPrint(LOG_WARNING, LogTimer(), kKeyTag,
             "Unit identifier %s not readable, stored keys are masked without it", kMachineIdPath);
  }
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, identifier, strnlen(identifier, kUnitIdentifierLength));
  Sha256Update(&context, kStoredKeyMaskText, sizeof(kStoredKeyMaskText) - 1);
  Sha256GetDigest(Sha256Final(&context), mask);
  explicit_bzero(&context, sizeof(context));
}

bool IsHexKeyString(const std::string& text) {
  if (text.size() != 2 * kShortKeySize) return false;
  for (char c : text) {
    if (!IsKeyHexDigit(c)) return false;
  }
  return true;
}

// Looks at 33 characters at most, so a longer text is refused without being read to its end.
bool IsHexKeyText(const char* text) { return text && strnlen(text, 2 * kShortKeySize + 1) == 2 * kShortKeySize && IsHexKeyString(text); }

bool HexToKey16(const char* text, uint8_t* out) {
  if (!IsHexKeyText(text)) return false;
  return strtobin(text, out, kShortKeySize) == kShortKeySize;
}
