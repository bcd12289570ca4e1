// The key material of the stream ciphers: the two keys and their derivation from a pass phrase,
// the mask under which the settings hold them, and keys written as hex text.
//
// Key 1 (16 bytes) is the MD5 of the pass phrase followed by the salt; key 2 (32 bytes) the
// SHA-256 of the same. One hash pass, as the decoder derives them too.
//
// The settings keep a key XORed with the stored-key mask, the SHA-256 of this unit's identifier
// (/etc/machine-id) followed by a fixed text. Whoever can read the identifier can undo the mask,
// so a stored key is a secret: the settings files are kept from others once they hold one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t kShortKeySize = 16;
constexpr size_t kLongKeySize = 32;
constexpr size_t kStoredKeyMaskSize = 32;
// The unit identifier is cut to this many characters.
constexpr size_t kUnitIdentifierLength = 1023;

constexpr const char kKeySalt[] = "quiet lemon driftx";
// The pass phrase of a unit nobody configured; decoders that nobody configured use it as well.
constexpr const char kDefaultPassPhrase[] = "HollowPineSetup1";

// Flag 0: key 1, flag 1: key 2, into out (room for 32 bytes) when out is not null. Returns the
// key length, 0 for any other flag (out untouched). A null pass phrase is the empty one.
size_t DeriveKey(int longKeyFlag, const char* passPhrase, uint8_t* out);

// Fills text (size bytes) with this unit's identifier and returns true; false when it cannot be
// read. Tests put their own in place of the one that reads /etc/machine-id.
typedef bool (*UnitIdentifierReader)(char* text, size_t size);
// The first line of /etc/machine-id, at most kUnitIdentifierLength characters.
bool ReadMachineIdentifier(char* text, size_t size);

// The stored-key mask from the reader's identifier; an unreadable one counts as empty and is
// logged once at level 4.
void BuildStoredKeyMask(UnitIdentifierReader reader, uint8_t (&mask)[kStoredKeyMaskSize]);

// True for exactly 32 hex digits (either case).
bool IsHexKeyString(const std::string& text);
bool IsHexKeyText(const char* text);
// The 16 bytes that 32 hex digits spell, first byte first, into out; false (out untouched) for
// any other text.
bool HexToKey16(const char* text, uint8_t* out);
