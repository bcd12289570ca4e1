#include "framework/SealedBody.h"

#include <cstring>
#include <ctime>

#include "framework/Base64.h"
#include "framework/Rc6.h"
#include "framework/xml/XmlBody.h"
#include "framework/xml/XmlBodyFields.h"

namespace {

constexpr int kSealRounds = 20;
constexpr size_t kPasswordBytes = 16;
// The window of OpenSealedText: from now + 2 s down, one second at a time.
constexpr uint32_t kWindowAhead = 2;
constexpr uint32_t kWindowTries = 30;

uint32_t SystemSeconds() { return uint32_t(time(nullptr)); }

SealClockFunction g_sealClock = SystemSeconds;

uint32_t StampOrNow(std::optional<uint32_t> t) { return t ? *t : g_sealClock(); }

Rc6Key SealKey(const char* password, uint32_t t) {
  uint32_t words[4];
  SealKeyWords(password, t, words);
  Rc6Key key;
  key.rounds = kSealRounds;
  Rc6SetKey(words, 4, &key);
  return key;
}

// Opens the whole text in place when the key for t makes its first block an XML declaration.
bool TryOpen(std::string& sealed, const char* password, uint32_t t) {
  const Rc6Key key = SealKey(password, t);
  uint8_t first[kRc6BlockSize];
  memcpy(first, sealed.data(), sizeof(first));
  Rc6DecryptBlocks(first, 1, key);
  if (!IsXmlText(first, sizeof(first))) return false;
  Rc6DecryptBlocks(sealed.data(), sealed.size() / kRc6BlockSize, key);
  return true;
}

}  // namespace

void SealKeyWords(const char* password, uint32_t t, uint32_t words[4]) {
  memset(words, 0, 4 * sizeof(uint32_t));
  const size_t length = password ? strnlen(password, kPasswordBytes) : 0;
  for (size_t i = 0; i < length; ++i) {
    // Peers take each byte as signed: a byte of 0x80 or more fills every higher byte of its word.
    const uint32_t extended = uint32_t(int32_t(int8_t(password[i])));
    words[i / 4] |= extended << (8 * (i % 4));
  }
  for (int i = 0; i < 4; ++i) words[i] += t;
}

std::vector<uint8_t> Rc6SealText(const std::string& text, const char* password, uint32_t t) {
  const size_t blocks = (text.size() + kRc6BlockSize - 1) / kRc6BlockSize;
  std::vector<uint8_t> sealed(blocks * kRc6BlockSize, 0);
  if (blocks == 0) return sealed;
  memcpy(sealed.data(), text.data(), text.size());
  Rc6EncryptBlocks(sealed.data(), blocks, SealKey(password, t));
  return sealed;
}

void Rc6OpenBlocks(void* blocks, size_t count, const char* password, uint32_t t) {
  Rc6DecryptBlocks(blocks, count, SealKey(password, t));
}

std::string SealTextBase64(const std::string& text, const char* password, std::optional<uint32_t> t) {
  const std::vector<uint8_t> sealed = Rc6SealText(text, password, StampOrNow(t));
  return Base64Encode(sealed.data(), sealed.size());
}

std::string OpenSealedText(const std::string& base64, const char* password, std::optional<uint32_t> t) {
  std::string sealed = Base64DecodeString(base64);
  // A sealed text is whole blocks; anything else is damaged and would leave bytes unopened.
  if (sealed.size() < kRc6BlockSize || sealed.size() % kRc6BlockSize != 0) return std::string();
  if (t) return TryOpen(sealed, password, *t) ? sealed : std::string();
  const uint32_t newest = g_sealClock() + kWindowAhead;
  for (uint32_t i = 0; i < kWindowTries; ++i) {
    if (TryOpen(sealed, password, newest - i)) return sealed;
  }
  return std::string();
}

std::string BuildSealedBody(const std::string& text, const char* password, const char* login,
                            std::optional<uint32_t> t) {
  XmlBody body;
  XmlBodyBegin(body);
  XmlBodyOpenTag(body, "encrypted");
  XmlBodyAddAttr(body, "enc_data", SealTextBase64(text, password, t));
  XmlBodyAddAttr(body, "login", XmlEscapeToString(login));
  XmlBodyCloseTag(body);
  return XmlBodyEnd(body);
}

void SealSetClock(SealClockFunction clock) { g_sealClock = clock ? clock : SystemSeconds; }
