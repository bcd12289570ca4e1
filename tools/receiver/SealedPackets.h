// The receiving side of the stream encryption: sealed packets (type 236 for video slice packets,
// 237 for sound, 238 for other data, as the encoder's capture side names them) are opened with the receiver's own cipher objects, one per
// mode, keyed from a pass phrase or from a key given as hex. The mode is what the stream's
// metadata packet (type 253) names in its record 0xB1; a metadata packet without that record
// names mode 1 (AES-128). Until a metadata packet comes the mode is the one set (mode 1 unless
// set), for a sender whose metadata does not come or carries no records. An opened packet gets
// back its own payload and type, the byte behind the payload in the sealed plaintext.
//
// A packet that does not open (no key for its mode, a wrong key, a broken payload, or a type
// that the sealed kind cannot carry) is counted and goes no further. The 12-bit check of the
// sealed payload lets about 1 in 4096 wrongly keyed packets through; the type rule takes most of
// those, and what is left reaches the decoder, which reads any bytes.
//
// Keys stay in this object, wiped when it ends; nothing here prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "transport/TransportPacket.h"

class CBlockCipher;

constexpr uint8_t kSealedVideoPacket = 236;
constexpr uint8_t kSealedAudioPacket = 237;
constexpr uint8_t kSealedDataPacket = 238;

bool IsSealedPacketType(uint8_t type);

// The encryption mode a metadata packet's body names: the value of its record 0xB1, or 1 when it
// has none; -1 for a body whose records do not read (too short, a record past the end, no
// closing 0).
int MetadataEncryptionMode(const uint8_t* body, size_t size);

class SealedPacketOpener {
 public:
  SealedPacketOpener();
  ~SealedPacketOpener();
  SealedPacketOpener(const SealedPacketOpener&) = delete;
  SealedPacketOpener& operator=(const SealedPacketOpener&) = delete;

  // Derives both keys from the pass phrase (key 1 for mode 1, key 2 for modes 2 to 4).
  void SetPassphrase(const char* passPhrase);
  // 32 hex digits give key 1 (mode 1), 64 give key 2 (modes 2 to 4); false, and no key kept,
  // for any other text.
  bool SetHexKey(const char* text);

  // A packet as it came (its transport type and payload). A metadata packet sets the mode; a
  // sealed one is opened into this object's buffer, and type, payload and size then name the
  // plain packet (valid until the next call). False when a sealed packet does not open.
  bool Take(uint8_t* type, const uint8_t** payload, size_t* size);

  // The mode until a metadata packet names one.
  void SetMode(int mode) { mode_ = mode; }
  int Mode() const { return mode_; }
  uint64_t OpenFailed() const { return openFailed_; }

 private:
  // The keyed cipher of the mode, made on first need; null when the mode has none or no key.
  CBlockCipher* CipherOfMode(int mode);
  // Drops the keyed objects, so that the next packets key new ones.
  void ForgetCiphers();
  bool Open(uint8_t* type, const uint8_t** payload, size_t* size);

  static constexpr int kModes = 5;
  uint8_t keys_[2][32] = {};  // key 1 (16 bytes used) and key 2
  bool keyed_[2] = {false, false};
  std::unique_ptr<CBlockCipher> ciphers_[kModes];
  bool tried_[kModes] = {};
  int mode_ = 1;
  uint64_t openFailed_ = 0;
  std::vector<uint8_t> plain_;
};
