/*
 * Follows the encryption mode named by metadata packets and turns sealed packets back into plain
 * ones. Take is the entry: metadata updates the mode, plain packets pass unchanged, and sealed
 * ones go through Open, which asks CipherOfMode for a cipher keyed on first use. Keys and ciphers
 * are held apart, so a new key must drop the ciphers made with the old one.
 */
#include "SealedPackets.h"

#include <cstdio>
#include <cstring>

#include "MetadataRecords.h"
#include "ReceivedStream.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/Gost15.h"
#include "transport/crypto/KeyDerivation.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr uint8_t kEncryptionModeRecord = 0xB1;
constexpr int kDefaultMode = 1;
// The largest transport payload.
constexpr size_t kPayloadMax = 65536;

bool IsSoundType(uint8_t type) { return type >= 0xA0 && type <= 0xBF; }

// Whether the plain type is one that the sealed type carries.
bool CarriesPlainType(uint8_t sealedType, uint8_t plainType) {
  switch (sealedType) {
    case kSealedVideoPacket:
      return IsVideoPacketType(plainType);
    case kSealedAudioPacket:
      return IsSoundType(plainType);
    default:
      // Data is the catch-all kind, so it refuses what has a sealed type of its own, a further
      // sealed packet, and metadata, which Take reads only unsealed.
      return !IsSoundType(plainType) && !IsVideoPacketType(plainType) && !IsSealedPacketType(plainType) &&
             plainType != kPacketTypeMeta;
  }
}

}  // namespace

bool IsSealedPacketType(uint8_t type) { return type >= kSealedVideoPacket && type <= kSealedDataPacket; }

int MetadataEncryptionMode(const uint8_t* body, size_t size) {
  int mode = kDefaultMode;
  bool wellFormed = true;
  const bool whole = VisitMetadataRecords(body, size, [&](uint8_t tag, const uint8_t* value, size_t length) {
    if (tag != kEncryptionModeRecord) return;
    // A record of the wrong length spoils the whole body, even if a good one stands before or
    // after it. Among good records the last one wins.
    if (length != 1) wellFormed = false;
    if (wellFormed) mode = value[0];
  });
  return whole && wellFormed ? mode : -1;
}

SealedPacketOpener::SealedPacketOpener() : plain_(kPayloadMax) {}

SealedPacketOpener::~SealedPacketOpener() { explicit_bzero(keys_, sizeof(keys_)); }

void SealedPacketOpener::ForgetCiphers() {
  for (int mode = 0; mode < kModes; ++mode) {
    ciphers_[mode].reset();
    // Without this, a mode that once failed for want of a key would stay without a cipher after a
    // key is set.
    tried_[mode] = false;
  }
}

void SealedPacketOpener::SetPassphrase(const char* passPhrase) {
  ForgetCiphers();
  for (int flag = 0; flag < 2; ++flag) keyed_[flag] = DeriveKey(flag, passPhrase, keys_[flag]) != 0;
}

bool SealedPacketOpener::SetHexKey(const char* text) {
  // Counting stops at 65, one past the longest key, so an overlong text is not mistaken for one of
  // 64 digits.
  const size_t digits = text ? strnlen(text, 2 * kLongKeySize + 1) : 0;
  if (digits != 2 * kShortKeySize && digits != 2 * kLongKeySize) return false;
  const int flag = digits == 2 * kLongKeySize ? 1 : 0;
  uint8_t key[kLongKeySize];
  const size_t length = digits / 2;
  const bool read = isbinstr(text) == length && strtobin(text, key, length) == length;
  if (read) {
    // Reached only once the whole text has been read, so a bad text leaves the earlier key and its
    // ciphers in use.
    ForgetCiphers();
    memcpy(keys_[flag], key, length);
    keyed_[flag] = true;
  }
  explicit_bzero(key, sizeof(key));
  return read;
}

CBlockCipher* SealedPacketOpener::CipherOfMode(int mode) {
  if (mode < 1 || mode >= kModes) return nullptr;
  if (!tried_[mode]) {
    // Marked before the attempt, so a mode that cannot be keyed is tried, and reported, once
    // rather than for each packet.
    tried_[mode] = true;
    std::unique_ptr<CBlockCipher> cipher(mode == 4 ? CreateGostCipher(mode) : CreateAesCipher(mode));
    // The cipher itself says which key it takes: 0 picks the short one, 1 the long one.
    const int flag = cipher ? cipher->LongKey() : 0;
    if (cipher && keyed_[flag] && cipher->SetKey(keys_[flag]) == 1) {
      ciphers_[mode] = std::move(cipher);
    } else if (cipher) {
      fprintf(stderr, "receiver: no key for the sealed packets of mode %d (a pass phrase, or %d hex digits)\n", mode,
              flag ? int(2 * kLongKeySize) : int(2 * kShortKeySize));
    }
  }
  return ciphers_[mode].get();
}

bool SealedPacketOpener::Open(uint8_t* type, const uint8_t** payload, size_t* size) {
  CBlockCipher* cipher = CipherOfMode(mode_);
  if (!cipher || *size > plain_.size()) return false;
  const int opened = cipher->Open(plain_.data(), *payload, uint32_t(*size));
  if (opened < 1) return false;
  // The count includes the trailing type byte: 101 opened bytes are a payload of 100 with the type
  // at index 100. A count of 1 is an empty payload.
  const uint8_t plainType = plain_[size_t(opened) - 1];
  // The caller's values are replaced only after this last check, so a failed packet leaves them as
  // they were.
  if (!CarriesPlainType(*type, plainType)) return false;
  *type = plainType;
  *payload = plain_.data();
  *size = size_t(opened) - 1;
  return true;
}

bool SealedPacketOpener::Take(uint8_t* type, const uint8_t** payload, size_t* size) {
  if (*type == kPacketTypeMeta) {
    const int mode = MetadataEncryptionMode(*payload, *size);
    // An unreadable body keeps the current mode. A value without a cipher, such as 0 or 9, is
    // stored all the same, and sealed packets then fail to open until another mode is named.
    if (mode >= 0) mode_ = mode;
    return true;
  }
  if (!IsSealedPacketType(*type)) return true;
  if (Open(type, payload, size)) return true;
  ++openFailed_;
  return false;
}
