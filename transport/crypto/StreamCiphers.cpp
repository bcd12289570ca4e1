/*
 * Holds the stream ciphers by mode number, gives them their keys from the settings and routes seal
 * and open calls to them. StreamCiphers builds the program's module with the built-in ciphers;
 * LoadEncryptionSettings then picks the mode and keys each registered cipher up to the highest
 * filled slot. Seal calls use the current cipher, while OpenForMode can take another keyed one.
 * Cipher pointers, mode and status are atomics, and mutex_ guards the prefix and the mask. Free
 * functions that share a method's name forward to the program's module.
 */
#include "transport/crypto/StreamCiphers.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/Gost15.h"

namespace {

constexpr const char* kCipherTag = "NETW";
constexpr size_t kStoredKeyTextSize = 256;

bool IsCipherModeIndex(int mode) { return mode >= 0 && mode < kEncryptionModeCount; }

// Any nonzero flag counts as long here, whereas DeriveKey accepts just 0 and 1.
size_t CipherKeySizeOfFlag(int longKeyFlag) { return longKeyFlag ? kLongKeySize : kShortKeySize; }

// Wipes a secret held on the stack when its scope ends.
template <size_t N>
struct WipedKeyBytes {
  uint8_t bytes[N] = {};
  ~WipedKeyBytes() { explicit_bzero(bytes, N); }
};

}  // namespace

StreamCipherModule::StreamCipherModule(CProfSect& settings, UnitIdentifierReader readUnitIdentifier)
    : settings_(settings), readUnitIdentifier_(readUnitIdentifier) {}

StreamCipherModule::~StreamCipherModule() { explicit_bzero(mask_, sizeof(mask_)); }

// Keeps the bare pointer, so the cipher must outlive its use here; a second cipher for the same
// mode takes over the slot. The new one gets its key and can become current at the next
// LoadEncryptionSettings.
bool StreamCipherModule::RegisterCipher(CBlockCipher* cipher, int mode) {
  if (!cipher || !IsCipherModeIndex(mode)) return false;
  ciphers_[mode].store(cipher);
  return true;
}

bool StreamCipherModule::RegisterCipherFactory(CipherFactory factory, int mode) {
  if (!factory || !IsCipherModeIndex(mode)) return false;
  factories_[mode].store(factory);
  return true;
}

bool StreamCipherModule::AdoptCipher(std::unique_ptr<CBlockCipher> cipher, int mode) {
  // Registering comes first: when it refuses, owned_ stays as it was and the argument frees the
  // cipher.
  if (!RegisterCipher(cipher.get(), mode)) return false;
  owned_[mode] = std::move(cipher);
  return true;
}

CBlockCipher* StreamCipherModule::Current() const {
  CBlockCipher* current = current_.load();
  if (current) return current;
  // Mode 0 falls back to whatever now fills its slot. A nonzero mode with an empty slot gives
  // null, so the seal functions return 0 instead of passing data through mode 0.
  return mode_.load() == 0 ? ciphers_[0].load() : nullptr;
}

CBlockCipher* StreamCipherModule::Registered(int mode) const {
  return IsCipherModeIndex(mode) ? ciphers_[mode].load() : nullptr;
}

uint16_t StreamCipherModule::TrailerSize() const {
  const CBlockCipher* current = Current();
  return mode_.load() != 0 && current ? current->TrailerSize() : 0;
}

uint16_t StreamCipherModule::BlockSize() const {
  const CBlockCipher* current = Current();
  return mode_.load() != 0 && current ? current->BlockSize() : 1;
}

uint16_t StreamCipherModule::KeySize() const {
  const CBlockCipher* current = Current();
  return mode_.load() != 0 && current ? current->KeyLength() : 0;
}

int StreamCipherModule::OpenForMode(int mode, uint8_t* dst, const uint8_t* src, uint32_t length) {
  // Slots above highest_ are refused: LoadEncryptionSettings keys ciphers only up to there, so one
  // registered later in a higher slot has no key from it yet.
  CBlockCipher* cipher = mode >= 0 && mode <= highest_.load() ? Registered(mode) : nullptr;
  return cipher ? cipher->Open(dst, src, length) : -1;
}

void StreamCipherModule::BuildMaskOnce() {
  // The reader runs with mutex_ held and so must not call methods that lock it, such as
  // LoadStoredKey. Building once also means the identifier is read, and a failure logged, one time
  // per module.
  std::lock_guard<std::mutex> lock(mutex_);
  if (maskBuilt_) return;
  BuildStoredKeyMask(readUnitIdentifier_, mask_);
  maskBuilt_ = true;
}

void StreamCipherModule::KeyName(char (&name)[192], const char* prefix, const char* word, int number) const {
  // Locked only when prefix_ is used, and then until return, since snprintf reads it. Callers
  // passing null must not hold mutex_, which is not recursive. Prefix "A", word "DecryptionKey"
  // and number 2 give ADecryptionKey2; a negative number is left out.
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (!prefix) {
    lock.lock();
    prefix = prefix_;
  }
  if (number < 0) {
    snprintf(name, sizeof(name), "%s%s", prefix, word);
  } else {
    snprintf(name, sizeof(name), "%s%s%i", prefix, word, number);
  }
}

// Tries the masked DecryptionKey entry first and the plain EncryptionKey entry second; each counts
// only with two hex digits per key byte, 32 for key 1 and 64 for key 2. Returns 0 when neither
// fits.
size_t StreamCipherModule::LoadStoredKey(int longKeyFlag, uint8_t* out) {
  if (!out) return 0;
  const size_t length = CipherKeySizeOfFlag(longKeyFlag);
  const int number = longKeyFlag ? 2 : 1;
  BuildMaskOnce();
  char name[192];
  WipedKeyBytes<kStoredKeyTextSize> text;
  char* textChars = reinterpret_cast<char*>(text.bytes);
  WipedKeyBytes<kLongKeySize> key;

  KeyName(name, nullptr, "DecryptionKey", number);
  settings_.GetString(name, textChars, "", kStoredKeyTextSize);
  bool secretStored = textChars[0] != 0;
  size_t found = 0;
  if (strlen(textChars) == 2 * length && strtobin(textChars, key.bytes, length) == length) {
    std::lock_guard<std::mutex> lock(mutex_);
    // XOR undoes itself, so the mask applied by SetEncryptionPassphrase drops out: 0x5a under mask
    // byte 0xff is stored as 0xa5 and comes back as 0x5a.
    for (size_t i = 0; i < length; ++i) out[i] = key.bytes[i] ^ mask_[i];
    found = length;
  } else {
    KeyName(name, nullptr, "EncryptionKey", number);
    settings_.GetString(name, textChars, "", kStoredKeyTextSize);
    secretStored = secretStored || textChars[0] != 0;
    if (strlen(textChars) == 2 * length && strtobin(textChars, out, length) == length) {
      status_.fetch_or(kEncryptionPlainKey);
      found = length;
    }
  }
  // Nonempty text is enough, even when it did not parse, as it may still be most of a key.
  if (secretStored) settings_.DenyOthers();
  return found;
}

// Returns true when the default pass phrase had to serve. The flag is reduced to 0 or 1, because
// DeriveKey would leave out untouched for another value.
bool StreamCipherModule::KeyForFlag(int longKeyFlag, uint8_t* out, bool markDefault) {
  if (LoadStoredKey(longKeyFlag, out) != 0) return false;
  DeriveKey(longKeyFlag ? 1 : 0, kDefaultPassPhrase, out);
  if (markDefault) status_.fetch_or(kEncryptionDefaultKey);
  return true;
}

void StreamCipherModule::LoadEncryptionSettings(const char* prefix) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    strlcpy(prefix_, prefix ? prefix : "", sizeof(prefix_));
  }
  char name[192];
  KeyName(name, nullptr, "EncryptionMode", -1);
  int mode = settings_.GetInt(name, 0);
  status_.store(0);
  int highest = 0;
  for (int m = kEncryptionModeCount - 1; m > 0; --m) {
    if (ciphers_[m].load()) {
      highest = m;
      break;
    }
  }
  highest_.store(highest);
  // With highest 3, a setting of 7 becomes 3 and -2 becomes 0. An empty slot below highest is not
  // caught here; current_ is then null and the loop below marks it as unfilled.
  if (mode < 0 || mode > highest) {
    mode = mode < 0 ? 0 : highest;
    status_.fetch_or(kEncryptionModeClamped);
  }
  current_.store(ciphers_[mode].load());
  mode_.store(mode);
  BuildMaskOnce();
  // Ciphers of other modes are keyed as well, since OpenForMode may be asked for them.
  for (int m = 0; m <= highest; ++m) {
    CBlockCipher* cipher = ciphers_[m].load();
    if (!cipher) {
      status_.fetch_or(kEncryptionModeUnfilled);
      continue;
    }
    WipedKeyBytes<kLongKeySize> key;
    const bool fromDefault = KeyForFlag(cipher->LongKey(), key.bytes, true);
    cipher->SetKey(key.bytes);
    if (m == mode && mode != 0 && fromDefault) {
      LogPrint(LOG_WARNING, LogTimer(), kCipherTag,
               "Encryption %s uses key %i from the built-in default pass phrase: set a pass phrase",
               EncryptionModeName(uint16_t(mode)), cipher->LongKey() + 1);
    }
  }
}

// The cipher goes to the caller and is not recorded, so later settings loads do not rekey it.
// markDefault is false to keep the default-key status bit as the last load left it.
CBlockCipher* StreamCipherModule::CreateStreamCipher() {
  const int mode = mode_.load();
  const CipherFactory factory = factories_[mode].load();
  if (!factory) return nullptr;
  CBlockCipher* cipher = factory(mode);
  if (!cipher) return nullptr;
  WipedKeyBytes<kLongKeySize> key;
  KeyForFlag(cipher->LongKey(), key.bytes, false);
  cipher->SetKey(key.bytes);
  return cipher;
}

// Writes the setting alone; mode_ and current_ change in LoadEncryptionSettings.
bool StreamCipherModule::SetEncryptionMode(int mode) {
  if (!IsCipherModeIndex(mode) || !ciphers_[mode].load()) return false;
  settings_.SetInt("EncryptionMode", mode);
  return true;
}

// Stores text as given. LoadStoredKey will unmask it, so it must be the hex of an already masked
// key. Index 0 is key 1 and index 1 is key 2.
bool StreamCipherModule::StoreDecryptionKey(int index, const char* text, const char* prefix) {
  if (index < 0 || index > 1) return false;
  char name[192];
  KeyName(name, prefix, "DecryptionKey", index + 1);
  settings_.DenyOthers();
  settings_.SetString(name, text);
  return true;
}

// Replaces both stored keys, as ciphers of either key length draw on the same pass phrase. Ciphers
// in use keep their present keys until LoadEncryptionSettings runs.
int StreamCipherModule::SetEncryptionPassphrase(const char* passPhrase, const char* prefix) {
  BuildMaskOnce();
  // Before the first store, so that no copy of the files with a key in it is open to others.
  settings_.DenyOthers();
  for (int flag = 0; flag <= 1; ++flag) {
    WipedKeyBytes<kLongKeySize> key;
    const size_t length = DeriveKey(flag, passPhrase, key.bytes);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (size_t i = 0; i < length; ++i) key.bytes[i] ^= mask_[i];
    }
    WipedKeyBytes<2 * kLongKeySize + 1> hex;
    char* hexChars = reinterpret_cast<char*>(hex.bytes);
    bintostr(hexChars, sizeof(hex.bytes), key.bytes, length);
    char name[192];
    KeyName(name, prefix, "EncryptionKey", flag + 1);
    settings_.SetString(name, nullptr);
    KeyName(name, prefix, "DecryptionKey", flag + 1);
    settings_.SetString(name, hexChars);
  }
  return 1;
}

StreamCipherModule& StreamCiphers() {
  // Made on first use, so the registrations are in place before the first settings load; never
  // freed, as threads may still seal while the process exits.
  static StreamCipherModule* const module = [] {
    auto* made = new StreamCipherModule(g_ProfSect, ReadMachineIdentifier);
    made->AdoptCipher(std::make_unique<CCryptCopy>(), 0);
    InstallAesCiphers(*made);
    InstallGostCipher(*made);
    return made;
  }();
  return *module;
}

// ---- Free functions on the program's module.

bool RegisterCipher(CBlockCipher* cipher, int mode) { return StreamCiphers().RegisterCipher(cipher, mode); }

bool RegisterCipherFactory(CipherFactory factory, int mode) {
  return StreamCiphers().RegisterCipherFactory(factory, mode);
}

// Names stand in mode order. A negative int converts to a large uint16_t, -1 to 65535, and gives
// UNDEF.
const char* EncryptionModeName(uint16_t mode) {
  static const char* const kNames[kEncryptionModeCount] = {"none", "AES128", "AES192", "AES256", "GOST15"};
  return mode < kEncryptionModeCount ? kNames[mode] : "UNDEF";
}

void LoadEncryptionSettings(const char* prefix) { StreamCiphers().LoadEncryptionSettings(prefix); }

CBlockCipher* CreateStreamCipher() { return StreamCiphers().CreateStreamCipher(); }

bool SetEncryptionMode(int mode) { return StreamCiphers().SetEncryptionMode(mode); }

bool StoreDecryptionKey(int index, const char* text, const char* prefix) {
  return StreamCiphers().StoreDecryptionKey(index, text, prefix);
}

int SetEncryptionPassphrase(const char* passPhrase, const char* prefix) {
  return StreamCiphers().SetEncryptionPassphrase(passPhrase, prefix);
}

size_t LoadStoredKey(int longKeyFlag, uint8_t* out) { return StreamCiphers().LoadStoredKey(longKeyFlag, out); }

uint32_t GetEncryptionStatus() { return StreamCiphers().Status(); }

int GetEncryptionMode() { return StreamCiphers().Mode(); }

uint16_t GetEncryptionTrailerSize() { return StreamCiphers().TrailerSize(); }

uint16_t GetEncryptionBlockSize() { return StreamCiphers().BlockSize(); }

uint16_t GetEncryptionKeySize() { return StreamCiphers().KeySize(); }

uint32_t StreamSealInPlace(uint8_t* buffer, uint32_t length) {
  CBlockCipher* cipher = StreamCiphers().Current();
  return cipher ? cipher->SealInPlace(buffer, length) : 0;
}

uint32_t StreamSealTo(uint8_t* dst, const uint8_t* src, uint32_t length) {
  CBlockCipher* cipher = StreamCiphers().Current();
  return cipher ? cipher->SealTo(dst, src, length) : 0;
}

uint32_t StreamSealHeadBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                            uint32_t bodyLength) {
  CBlockCipher* cipher = StreamCiphers().Current();
  return cipher ? cipher->SealHeadBody(dst, head, headLength, body, bodyLength) : 0;
}

int StreamOpenForMode(int mode, uint8_t* dst, const uint8_t* src, uint32_t length) {
  return StreamCiphers().OpenForMode(mode, dst, src, length);
}

int StreamOpen(uint8_t* dst, const uint8_t* src, uint32_t length) {
  CBlockCipher* cipher = StreamCiphers().Current();
  return cipher ? cipher->Open(dst, src, length) : 0;
}

size_t DerivedKeySize(int longKeyFlag) { return CipherKeySizeOfFlag(longKeyFlag); }

// out needs 33 characters for key 1 and 65 for key 2. Any flag but 0 and 1 gives an empty text and
// 0.
size_t DerivedKeyHex(int longKeyFlag, const char* passPhrase, char* out) {
  WipedKeyBytes<kLongKeySize> key;
  const size_t length = DeriveKey(longKeyFlag, passPhrase, key.bytes);
  if (length == 0) {
    out[0] = 0;
    return 0;
  }
  return bintostr(out, 2 * length + 1, key.bytes, length);
}
