// The receiver's opening of sealed packets, against packets sealed the way the encoder seals
// them: with the mode's cipher from its factory, keyed from the same pass phrase.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ReceivedStream.h"
#include "SealedPackets.h"
#include "TransportPacketBytes.h"
#include "codec/coding/packets/ZemlPacket.h"
#include "framework/system/SystemStrings.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/Gost15.h"
#include "transport/crypto/KeyDerivation.h"

namespace {

// Both sides are keyed from this one phrase, so a test that expects failure has to change the
// phrase, the key or the mode on the opener's side.
constexpr const char* kSealPhrase = "copper kettle at noon";

// Mode 4 comes from the Gost factory, every other mode from the AES one. A factory that returns
// null gets no phrase set and the null is passed on, so callers can assert on the result before
// they seal with it.
std::unique_ptr<CBlockCipher> SealingCipher(int mode, const char* phrase) {
  std::unique_ptr<CBlockCipher> cipher(mode == 4 ? CreateGostCipher(mode) : CreateAesCipher(mode));
  if (cipher) cipher->SetPassphrase(phrase);
  return cipher;
}

// The payload with its own type behind it, sealed as one plaintext.
std::vector<uint8_t> SealWithType(CBlockCipher& cipher, const std::vector<uint8_t>& payload, uint8_t type) {
  // The buffer is sized for the payload, the type byte, one cipher block and the trailer;
  // SealHeadBody then returns the length really used and the resize cuts the rest. The type goes
  // in as a one-byte body after the payload, which makes it the last byte of the plaintext.
  std::vector<uint8_t> sealed(payload.size() + 1 + kCipherBlockSize + kSealTrailerSize);
  const uint32_t length = cipher.SealHeadBody(sealed.data(), payload.data(), uint32_t(payload.size()), &type, 1);
  sealed.resize(length);
  return sealed;
}

// A metadata body: the fixed head, the records, the closing 0.
std::vector<uint8_t> MetadataBody(const std::vector<uint8_t>& records) {
  // Records follow as type, length, value: {0xB1, 1, 3} is type 0xB1 with one value byte, 3. The
  // closing 0 stands where the next record's type would be.
  std::vector<uint8_t> body = {0xD0, 0x07, 0xC8, 0, 0x40, 0x1F, 0, 0, 0, 0, 0x12, 0x34, 0x20, 0x71, 1, 8};
  body.reserve(body.size() + records.size() + 1);
  body.insert(body.end(), records.begin(), records.end());
  body.push_back(0);
  return body;
}

// A one-packet slice frame's payload: the codec's packet header (packet 0 of 1), then bytes.
std::vector<uint8_t> SlicePayload(uint8_t fill, size_t bytes) {
  // The fill also covers the packet header, so count and index must be written after it. A
  // distinct fill then tells one slice's payload from another's.
  std::vector<uint8_t> payload(size_t(zeml5::kPacketHeaderBytes) + bytes, fill);
  payload[zeml5::kPacketCountOffset] = 1;
  payload[zeml5::kPacketIndexOffset] = 0;
  return payload;
}

// Both callbacks capture this, so a feed must stay where it was built and not be copied or moved.
// The vectors are declared before the stream, so they are built before it and destroyed after it.
struct SealedFeed {
  std::vector<ReceivedFrame> frames;
  std::vector<std::pair<uint8_t, std::vector<uint8_t>>> sound;
  ReceivedStream stream{[this](ReceivedFrame&& frame) { frames.push_back(std::move(frame)); }};
  uint16_t sequence = 100;

  // The sink gets only a pointer and a size, so the bytes are copied for the checks made after
  // sending.
  SealedFeed() {
    stream.SetAudioSink([this](uint8_t type, uint32_t, const uint8_t* payload, size_t size) {
      sound.emplace_back(type, std::vector<uint8_t>(payload, payload + size));
    });
  }
  // Each call uses up one sequence number, so the stream sees no gap and LostPackets stays 0
  // whether or not the payloads open.
  void Send(uint8_t type, uint32_t stamp, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> packet = TransportPacketBytes(sequence++, type, stamp, payload);
    stream.OnPacket(packet.data(), packet.size());
  }
  // The mode's metadata (no record in mode 1, as the encoder writes it), then two frames of two
  // sealed slices and a sealed sound packet each.
  void SendModeStream(int mode, CBlockCipher& cipher) {
    // A body without the 0xB1 record has to set mode 1 by itself; modes 2 to 4 are named by the
    // record's value.
    Send(kPacketTypeMeta, 0, MetadataBody(mode == 1 ? std::vector<uint8_t>{} : std::vector<uint8_t>{0xB1, 1, uint8_t(mode)}));
    for (uint32_t frame = 0; frame < 2; ++frame) {
      for (uint8_t slice = 0; slice < 2; ++slice) {
        // Fill and length both vary: frame 1, slice 1 is filled with 3, has 31 bytes behind the
        // header and is type 73. A slice put in the wrong frame or under the wrong type would fail
        // the comparison.
        Send(kSealedVideoPacket, frame * 40, SealWithType(cipher, SlicePayload(uint8_t(frame * 2 + slice), 30 + slice), uint8_t(72 + slice)));
      }
      Send(kSealedAudioPacket, frame * 40, SealWithType(cipher, {uint8_t(frame), 7, 7}, 0xB1));
    }
    // Nothing follows the second frame, so the stream is flushed before the tests count what came
    // out.
    stream.FlushAtEnd();
  }
};

TEST(SealedPackets, EachModeOpensToThePlainPacketsWithTheSamePassPhrase) {
  for (int mode = 1; mode <= 4; ++mode) {
    std::unique_ptr<CBlockCipher> cipher = SealingCipher(mode, kSealPhrase);
    ASSERT_TRUE(cipher) << mode;
    SealedFeed feed;
    // The phrase is set before the metadata names the mode, so the opener must still be able to
    // use it once the mode is known.
    feed.stream.Opener().SetPassphrase(kSealPhrase);
    feed.SendModeStream(mode, *cipher);
    EXPECT_EQ(feed.stream.Opener().Mode(), mode);
    EXPECT_EQ(feed.stream.OpenFailed(), 0u) << mode;
    ASSERT_EQ(feed.frames.size(), 2u) << mode;
    for (uint32_t frame = 0; frame < 2; ++frame) {
      EXPECT_EQ(feed.frames[frame].stamp, frame * 40);
      ASSERT_EQ(feed.frames[frame].slices.size(), 2u) << mode;
      EXPECT_EQ(feed.frames[frame].slices.at(72)[0], SlicePayload(uint8_t(frame * 2), 30)) << mode;
      EXPECT_EQ(feed.frames[frame].slices.at(73)[0], SlicePayload(uint8_t(frame * 2 + 1), 31)) << mode;
    }
    ASSERT_EQ(feed.sound.size(), 2u) << mode;
    EXPECT_EQ(feed.sound[1].first, 0xB1);
    // Three bytes come back from four sealed ones: the type has been taken off the end and
    // reported separately.
    EXPECT_EQ(feed.sound[1].second, (std::vector<uint8_t>{1, 7, 7})) << mode;
    EXPECT_EQ(feed.stream.LostPackets(), 0u);
  }
}

// A wrong phrase, a key of the other length, or no key at all: every sealed packet is counted,
// nothing reaches the frames or the sound.
TEST(SealedPackets, WithoutTheRightKeyEverySealedPacketIsCountedAndNothingPassesOn) {
  // Flag 0 derives the short key, from the right phrase. Two hex digits a byte and the terminator
  // give the text buffer its size.
  uint8_t key1[kShortKeySize];
  DeriveKey(0, kSealPhrase, key1);
  char key1Hex[2 * kShortKeySize + 1];
  bintostr(key1Hex, sizeof(key1Hex), key1, sizeof(key1));
  for (int mode = 1; mode <= 4; ++mode) {
    std::unique_ptr<CBlockCipher> cipher = SealingCipher(mode, kSealPhrase);
    ASSERT_TRUE(cipher);
    for (int keying = 0; keying < 3; ++keying) {
      SealedFeed feed;
      if (keying == 0) feed.stream.Opener().SetPassphrase("copper kettle at noon.");
      // This short key is the right one for mode 1, so that mode is left without a key here, as in
      // keying 2. For modes 2 to 4 its length is wrong.
      if (keying == 1 && mode > 1) {
        ASSERT_TRUE(feed.stream.Opener().SetHexKey(key1Hex));
      }
      feed.SendModeStream(mode, *cipher);
      const std::string name = "mode " + std::to_string(mode) + " keying " + std::to_string(keying);
      // Two frames of two slices and one sound packet make 6 sealed packets; the metadata, sent in
      // the clear, is the seventh one received.
      EXPECT_EQ(feed.stream.OpenFailed(), 6u) << name;
      EXPECT_TRUE(feed.frames.empty()) << name;
      EXPECT_TRUE(feed.sound.empty()) << name;
      EXPECT_EQ(feed.stream.Packets(), 7u) << name;  // received, not lost
      EXPECT_EQ(feed.stream.LostPackets(), 0u) << name;
    }
  }
}

TEST(SealedPackets, AHexKeyOpensTheModesOfItsLength) {
  uint8_t key[kLongKeySize];
  char hex[2 * kLongKeySize + 1];
  for (int mode : {1, 3, 4}) {
    const int flag = mode == 1 ? 0 : 1;
    // The buffer fits the longer key, and the returned length says how many bytes to turn into
    // hex: the short key for mode 1, the long one for modes 3 and 4.
    const size_t length = DeriveKey(flag, kSealPhrase, key);
    bintostr(hex, sizeof(hex), key, length);
    std::string upper = hex;
    // The key is given in upper case, so SetHexKey has to read A to F as digits.
    for (char& c : upper) c = char(toupper(c));
    std::unique_ptr<CBlockCipher> cipher = SealingCipher(mode, kSealPhrase);
    SealedFeed feed;
    ASSERT_TRUE(feed.stream.Opener().SetHexKey(upper.c_str())) << mode;
    feed.SendModeStream(mode, *cipher);
    EXPECT_EQ(feed.stream.OpenFailed(), 0u) << mode;
    EXPECT_EQ(feed.frames.size(), 2u) << mode;
  }
  SealedPacketOpener opener;
  // Among these are texts of 31 and 33 digits, and two of 32 characters in which a g or an x is no
  // hex digit, so a check of the length alone would not refuse them.
  for (const char* text : {"", "00112233445566778899aabbccddeef", "00112233445566778899aabbccddeeff0",
                           "00112233445566778899aabbccddeefg", "0x112233445566778899aabbccddeeff"}) {
    EXPECT_FALSE(opener.SetHexKey(text)) << text;
  }
  EXPECT_FALSE(opener.SetHexKey(nullptr));
}

TEST(SealedPackets, TheMetadataRecordNamesTheMode) {
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    int mode;
  };
  std::vector<uint8_t> unclosed = MetadataBody({0xB1, 1, 3});
  unclosed.pop_back();
  // Without its last three bytes the body ends in 0xA8, 2, 0xE8, 3, 0xB1: a record type with
  // neither length nor value behind it.
  std::vector<uint8_t> cut = MetadataBody({0xA8, 2, 0xE8, 3, 0xB1, 1, 3});
  cut.erase(cut.end() - 3, cut.end());
  // A body that reads well but has no mode record gives 1, while one that does not read gives -1.
  // Values must be skipped by their length: in {0x30, 4, 0xB1, 1, 4, 0} the 0xB1 lies inside a
  // value and must not select mode 4.
  const Case cases[] = {
      {"no record", MetadataBody({}), 1},
      {"mode 3 among others", MetadataBody({0x30, 4, 1, 2, 3, 4, 0xB1, 1, 3, 0xA8, 2, 0xE8, 3}), 3},
      {"mode 4", MetadataBody({0xB1, 1, 4}), 4},
      {"a record value of 0xB1 is no record", MetadataBody({0x30, 4, 0xB1, 1, 4, 0}), 1},
      {"no closing 0", unclosed, -1},
      {"a record past the end", cut, -1},
      {"the mode record two bytes long", MetadataBody({0xB1, 2, 3, 0}), -1},
      {"only the head", std::vector<uint8_t>(13, 0), -1},
      {"shorter than the head", std::vector<uint8_t>(5, 0), -1},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(MetadataEncryptionMode(k.body.data(), k.body.size()), k.mode) << k.name;
  }
  // A body that does not read leaves the mode as it was; a later one without a record names mode 1.
  SealedFeed feed;
  feed.Send(kPacketTypeMeta, 0, MetadataBody({0xB1, 1, 3}));
  feed.Send(kPacketTypeMeta, 0, cut);
  EXPECT_EQ(feed.stream.Opener().Mode(), 3);
  feed.Send(kPacketTypeMeta, 0, MetadataBody({}));
  EXPECT_EQ(feed.stream.Opener().Mode(), 1);
  // Without metadata the mode set holds.
  std::unique_ptr<CBlockCipher> aes256 = SealingCipher(3, kSealPhrase);
  SealedFeed told;
  told.stream.Opener().SetPassphrase(kSealPhrase);
  told.stream.Opener().SetMode(3);
  // No flush follows, so the sound packet must reach the sink as it arrives.
  told.Send(kSealedAudioPacket, 0, SealWithType(*aes256, {5}, 0xA1));
  EXPECT_EQ(told.stream.OpenFailed(), 0u);
  EXPECT_EQ(told.sound.size(), 1u);
}

// What the plaintext's last byte names must be a type that its sealed kind carries; sealed
// payloads of impossible lengths, a mode without a cipher, and second copies are handled too.
TEST(SealedPackets, OpenedTypesMustSuitTheirSealedKind) {
  // The openers below are told no mode, so these cases also rely on mode 1 being the one an opener
  // starts with.
  std::unique_ptr<CBlockCipher> cipher = SealingCipher(1, kSealPhrase);
  struct Case {
    const char* name;
    uint8_t sealedType;
    uint8_t plainType;
    bool opens;
  };
  const Case cases[] = {
      {"video in 236", kSealedVideoPacket, 50, true},
      {"sound in 236", kSealedVideoPacket, 0xA1, false},
      {"sound in 237", kSealedAudioPacket, 0xBF, true},
      {"video in 237", kSealedAudioPacket, 72, false},
      {"data in 238", kSealedDataPacket, 0x10, true},
      {"sound in 238", kSealedDataPacket, 0xA0, false},
      {"video in 238", kSealedDataPacket, 73, false},
      {"sealed in 238", kSealedDataPacket, kSealedVideoPacket, false},
      {"metadata in 238", kSealedDataPacket, kPacketTypeMeta, false},
  };
  for (const Case& k : cases) {
    // A new opener for every case keeps the failure count at 0 or 1.
    SealedPacketOpener opener;
    opener.SetPassphrase(kSealPhrase);
    const std::vector<uint8_t> sealed = SealWithType(*cipher, {1, 2, 3}, k.plainType);
    uint8_t type = k.sealedType;
    const uint8_t* payload = sealed.data();
    size_t size = sealed.size();
    // Take works in place: when it opens the packet, type, payload and size describe the plaintext
    // without its type byte.
    EXPECT_EQ(opener.Take(&type, &payload, &size), k.opens) << k.name;
    EXPECT_EQ(opener.OpenFailed(), k.opens ? 0u : 1u) << k.name;
    if (k.opens) {
      EXPECT_EQ(type, k.plainType) << k.name;
      EXPECT_EQ(std::vector<uint8_t>(payload, payload + size), (std::vector<uint8_t>{1, 2, 3})) << k.name;
    }
  }
  SealedFeed feed;
  feed.stream.Opener().SetPassphrase(kSealPhrase);
  const std::vector<uint8_t> good = SealWithType(*cipher, {9}, 0xA0);
  // Four cut lengths, one byte too many and one flipped bit make the 6 failures expected below.
  // The sealed packet must be at least 17 bytes long for the last cut.
  for (size_t length : {size_t(0), size_t(1), size_t(2), size_t(17)}) {
    feed.Send(kSealedAudioPacket, 0, std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(length)));
  }
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  feed.Send(kSealedAudioPacket, 0, longer);
  std::vector<uint8_t> flipped = good;
  // The length stays right here, so only the changed content can give the packet away.
  flipped[3] ^= 0x20;
  feed.Send(kSealedAudioPacket, 0, flipped);
  EXPECT_EQ(feed.stream.OpenFailed(), 6u);
  // Mode 0 and modes past 4 have no cipher; a second copy is not opened again.
  feed.Send(kPacketTypeMeta, 0, MetadataBody({0xB1, 1, 9}));
  // The sequence number is read without being advanced, and the same bytes are sent twice. The
  // first copy fails for want of a cipher, the second is dropped as a duplicate before opening, so
  // the count goes from 6 to 7 and not to 8.
  const std::vector<uint8_t> copy = TransportPacketBytes(feed.sequence, kSealedAudioPacket, 0, good);
  feed.stream.OnPacket(copy.data(), copy.size());
  feed.stream.OnPacket(copy.data(), copy.size());
  EXPECT_EQ(feed.stream.OpenFailed(), 7u);
  EXPECT_TRUE(feed.sound.empty());
}

}  // namespace
