// Stream encryption as the encoder uses it: five modes ("none", "AES128", "AES192", "AES256",
// "GOST15"), each with one registered cipher object, keyed at every settings load, and (modes 1
// and up) a factory of further objects; the keys of the settings; the mode in force and the
// status bits the control socket shows.
//
// Settings (with the settings prefix in front): "EncryptionMode" (0 to 4), "DecryptionKey1" and
// "DecryptionKey2" (the keys XORed with the stored-key mask, hex) and, read only,
// "EncryptionKey1" and "EncryptionKey2" (plain hex). No log line carries a key or a pass phrase;
// once the settings hold a key, their files are kept from others (CProfSect::DenyOthers).
//
// Threads: the chain rebuild loads the settings while the chain is stopped; the control socket's
// thread may store a pass phrase and read the mode and status at any time. Each object from
// CreateStreamCipher belongs to one thread; registered objects are not for concurrent use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "transport/crypto/BlockCipher.h"
#include "transport/crypto/KeyDerivation.h"

class CProfSect;

constexpr int kEncryptionModeCount = 5;
constexpr size_t kCipherPrefixLength = 127;

// Status bits, cleared at every settings load.
enum EncryptionStatusBit : uint32_t {
  kEncryptionModeClamped = 1,     // the stored mode was out of range
  kEncryptionPlainKey = 2,        // a key came from a plain "EncryptionKey" setting
  kEncryptionDefaultKey = 4,      // a key came from the default pass phrase
  kEncryptionModeUnfilled = 8,    // a mode up to the highest has no registered object
};

// A new object of the mode, owned by the caller, or null.
typedef CBlockCipher* (*CipherFactory)(int mode);

class StreamCipherModule {
 public:
  StreamCipherModule(CProfSect& settings, UnitIdentifierReader readUnitIdentifier);
  ~StreamCipherModule();
  StreamCipherModule(const StreamCipherModule&) = delete;
  StreamCipherModule& operator=(const StreamCipherModule&) = delete;

  // False (nothing stored) for a null entry or a mode outside 0 to 4.
  bool RegisterCipher(CBlockCipher* cipher, int mode);
  bool RegisterCipherFactory(CipherFactory factory, int mode);
  // Registers the object and keeps it as long as the module lives.
  bool AdoptCipher(std::unique_ptr<CBlockCipher> cipher, int mode);

  // Reads the mode (clamped to the highest registered one) and keys every registered object
  // from the settings, from the default pass phrase where none is stored. Null prefix: none.
  void LoadEncryptionSettings(const char* prefix);
  // A keyed object of the current mode for the caller; null in mode 0.
  CBlockCipher* CreateStreamCipher();
  // Stores "EncryptionMode" for the next load; false for a mode without an object.
  bool SetEncryptionMode(int mode);
  // Stores a masked key text as "DecryptionKey" index + 1 (index 0 or 1). Null prefix: the
  // current one.
  bool StoreDecryptionKey(int index, const char* text, const char* prefix);
  // Stores both keys derived from the pass phrase, masked, and removes the plain ones; they
  // take effect at the next load. Returns 1.
  int SetEncryptionPassphrase(const char* passPhrase, const char* prefix);
  // The key of the flag from the settings into out; its length, or 0 when none is valid.
  size_t LoadStoredKey(int longKeyFlag, uint8_t* out);

  uint32_t Status() const { return status_.load(); }
  int Mode() const { return mode_.load(); }
  int HighestMode() const { return highest_.load(); }
  // The registered object of the current mode (mode 0's before the first load).
  CBlockCipher* Current() const;
  CBlockCipher* Registered(int mode) const;
  uint16_t TrailerSize() const;
  uint16_t BlockSize() const;
  uint16_t KeySize() const;

  // Open of the mode's registered object; -1 above the highest mode or without an object.
  int OpenForMode(int mode, uint8_t* dst, const uint8_t* src, uint32_t length);

 private:
  void BuildMaskOnce();
  // Setting name "%s%s%i" from the prefix (null: the current one), the word and the key number
  // (none when negative).
  void KeyName(char (&name)[192], const char* prefix, const char* word, int number) const;
  // The key into out: the stored one or, with status bit kEncryptionDefaultKey when asked, the
  // default pass phrase's. True when it came from the default.
  bool KeyForFlag(int longKeyFlag, uint8_t* out, bool markDefault);

  CProfSect& settings_;
  UnitIdentifierReader readUnitIdentifier_;
  std::atomic<CBlockCipher*> ciphers_[kEncryptionModeCount] = {};
  std::atomic<CipherFactory> factories_[kEncryptionModeCount] = {};
  std::unique_ptr<CBlockCipher> owned_[kEncryptionModeCount];
  std::atomic<int> mode_{0};
  std::atomic<CBlockCipher*> current_{nullptr};
  std::atomic<int> highest_{0};
  std::atomic<uint32_t> status_{0};

  mutable std::mutex mutex_;  // guards the prefix and the mask
  char prefix_[kCipherPrefixLength + 1] = "";
  uint8_t mask_[kStoredKeyMaskSize] = {};
  bool maskBuilt_ = false;
};

// The program's module on g_ProfSect and /etc/machine-id, with the copy cipher and the AES kinds
// registered on first use. Never destroyed.
StreamCipherModule& StreamCiphers();

// ---- The program's module through free functions, as the rest of the encoder calls it.
bool RegisterCipher(CBlockCipher* cipher, int mode);
bool RegisterCipherFactory(CipherFactory factory, int mode);
// "none", "AES128", "AES192", "AES256", "GOST15"; "UNDEF" for any other mode.
const char* EncryptionModeName(uint16_t mode);
void LoadEncryptionSettings(const char* prefix);
CBlockCipher* CreateStreamCipher();
bool SetEncryptionMode(int mode);
bool StoreDecryptionKey(int index, const char* text, const char* prefix);
int SetEncryptionPassphrase(const char* passPhrase, const char* prefix);
size_t LoadStoredKey(int longKeyFlag, uint8_t* out);
uint32_t GetEncryptionStatus();
int GetEncryptionMode();
// 0 in mode 0, else the current cipher's trailer size (2).
uint16_t GetEncryptionTrailerSize();
// 1 in mode 0, else the current cipher's block size (16).
uint16_t GetEncryptionBlockSize();
// 0 in mode 0, else the current cipher's key length.
uint16_t GetEncryptionKeySize();
uint32_t StreamSealInPlace(uint8_t* buffer, uint32_t length);
uint32_t StreamSealTo(uint8_t* dst, const uint8_t* src, uint32_t length);
uint32_t StreamSealHeadBody(uint8_t* dst, const uint8_t* head, uint32_t headLength, const uint8_t* body,
                            uint32_t bodyLength);
int StreamOpenForMode(int mode, uint8_t* dst, const uint8_t* src, uint32_t length);
// 0 without a current cipher.
int StreamOpen(uint8_t* dst, const uint8_t* src, uint32_t length);

// 32 for a set flag, else 16.
size_t DerivedKeySize(int longKeyFlag);
// The key of the flag derived from the pass phrase, as lower-case hex into out (room for
// 2 x key length + 1); returns the characters written.
size_t DerivedKeyHex(int longKeyFlag, const char* passPhrase, char* out);
