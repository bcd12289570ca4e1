/*
 * Checks how CBlockCipher seals and opens payloads. In the AES modes a sealed payload is the CBC
 * ciphertext, filled up to whole 16-byte blocks, and a two-byte trailer with a 12-bit check value
 * of the plaintext and a 4-bit pad count; the copy cipher adds nothing. The three sealing calls
 * must give identical bytes, and Open must return the plaintext length or -1. Sealing and opening
 * rest on the cipher's own CBC methods, so a subclass that fails there shows how errors come
 * through.
 */
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "crypto/CryptoTestSupport.h"
#include "transport/crypto/AesCiphers.h"
#include "transport/crypto/BlockCipher.h"

namespace {

// The cipher of each mode 0 to 3, keyed.
std::unique_ptr<CBlockCipher> SealCipherOfMode(int mode) {
  if (mode == 0) return std::make_unique<CCryptCopy>();
  auto cipher = std::make_unique<CSoftCbcAES>(uint16_t(8 + 8 * mode));
  // SetKey takes no length, so the key is as long as mode 3 needs.
  std::vector<uint8_t> key(32);
  for (size_t i = 0; i < key.size(); ++i) key[i] = uint8_t(0x30 + i);
  cipher->SetKey(key.data());
  return cipher;
}

TEST(SealedPayload, EveryLengthAndModeSealsToItsSizeAndPadAndOpensBack) {
  // A fixed seed, so a failing length and mode can be run again with the same bytes.
  std::mt19937 generator(48);
  for (int mode = 0; mode <= 3; ++mode) {
    const auto cipher = SealCipherOfMode(mode);
    for (uint32_t n = 0; n <= 40; ++n) {
      SCOPED_TRACE("mode " + std::to_string(mode) + " length " + std::to_string(n));
      const std::vector<uint8_t> plain = SeededBytes(generator, n);
      // Rounds up to whole blocks: 20 gives 35 / 16 * 16 = 32, sealed to 34 bytes, while 0 stays 0
      // and seals to the trailer alone.
      const uint32_t m = mode == 0 ? n : (n + 15) / 16 * 16;
      const uint32_t sealedLength = mode == 0 ? n : m + 2;
      std::vector<uint8_t> sealed(m + 2, 0xA5);
      ASSERT_EQ(cipher->SealTo(sealed.data(), plain.data(), n), sealedLength);
      if (mode != 0) {
        // The pad count is at most 15 and so fits the upper four bits of the last byte; for 20
        // bytes it is 12.
        EXPECT_EQ(sealed[m + 1] >> 4, m - n);
        const uint32_t check = SealCheckWord(plain.data(), n) & 0xFFF;
        // The check value is stored low byte first, with its upper four bits in the lower half of
        // the last byte.
        EXPECT_EQ(sealed[m] | (sealed[m + 1] & 0x0F) << 8, check);
      }
      // In place and from a head and a one-byte body give the same payload.
      std::vector<uint8_t> inPlace(m + 2, 0x5A);
      std::copy(plain.begin(), plain.end(), inPlace.begin());
      ASSERT_EQ(cipher->SealInPlace(inPlace.data(), n), sealedLength);
      EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + sealedLength, inPlace.begin()));
      // With n at 0 the unsigned n - 1 would wrap round to a huge length.
      if (n > 0) {
        std::vector<uint8_t> joined(m + 2);
        ASSERT_EQ(cipher->SealHeadBody(joined.data(), plain.data(), n - 1, plain.data() + n - 1, 1), sealedLength);
        EXPECT_TRUE(std::equal(sealed.begin(), sealed.begin() + sealedLength, joined.begin()));
      }
      // One byte more than needed, so the buffer is not empty even for an empty payload in mode 0.
      std::vector<uint8_t> opened(sealedLength + 1);
      ASSERT_EQ(cipher->Open(opened.data(), sealed.data(), sealedLength), int(n));
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), opened.begin()));
      ASSERT_EQ(cipher->Open(sealed.data(), sealed.data(), sealedLength), int(n));  // in place
      EXPECT_TRUE(std::equal(plain.begin(), plain.end(), sealed.begin()));
    }
  }
}

TEST(SealedPayload, TheWireFormIsPinnedByAWorkedExample) {
  // AES-128, key 00..0f, plaintext 00..13: CBC with a zero IV and the partial block completed
  // with zeros, then the check value 0x362 and the pad count 12.
  CSoftCbcAES cipher(16);
  const std::vector<uint8_t> key = HexBytes("000102030405060708090a0b0c0d0e0f");
  cipher.SetKey(key.data());
  std::vector<uint8_t> buffer(34);
  for (uint8_t i = 0; i < 20; ++i) buffer[i] = i;
  // Must come before the sealing, which overwrites the plaintext in place.
  EXPECT_EQ(SealCheckWord(buffer.data(), 20), 0x9ba9e362u);
  ASSERT_EQ(cipher.SealInPlace(buffer.data(), 20), 34u);
  // The trailer is the last two bytes, 62 c3: the low byte of 0x362, then pad count 12 above the
  // remaining 3.
  EXPECT_EQ(HexOf(buffer), "0a940bb5416ef045f1c39458c653ea5a6093d24581ae0cb547f8589133525d9f62c3");
}

TEST(SealedPayload, AnEmptyPlaintextSealsToTheSeedsCheckAlone) {
  const auto cipher = SealCipherOfMode(1);
  uint8_t sealed[2];
  // A null plaintext is accepted with length 0; there is no ciphertext and the pad count is 0.
  ASSERT_EQ(cipher->SealTo(sealed, nullptr, 0), 2u);
  EXPECT_EQ(sealed[0] | sealed[1] << 8, int(kSealCheckSeed & 0xFFF));
  EXPECT_EQ(cipher->Open(sealed, sealed, 2), 0);
}

TEST(SealedPayload, PayloadsThatNoSealMakesAreRefused) {
  const auto cipher = SealCipherOfMode(3);
  const std::vector<uint8_t> plain(21, 0x42);
  std::vector<uint8_t> sealed(34);
  ASSERT_EQ(cipher->SealTo(sealed.data(), plain.data(), 21), 34u);
  std::vector<uint8_t> out(64);
  // Valid lengths are a multiple of 16 plus 2. Here 0 and 1 cannot hold the trailer, and 3, 17 and
  // 33 leave 1, 15 and 31 bytes, which are not whole blocks.
  for (uint32_t length : {0u, 1u, 3u, 17u, 33u}) {
    EXPECT_EQ(cipher->Open(out.data(), sealed.data(), length), -1) << length;
  }
  for (int bit = 0; bit < 12; ++bit) {
    std::vector<uint8_t> flipped = sealed;
    // Bits 0 to 7 lie in byte 32 and bits 8 to 11 in the lower half of byte 33, so the pad count
    // stays intact and the check value alone must cause the refusal.
    flipped[32 + bit / 8] ^= uint8_t(1 << (bit % 8));
    EXPECT_EQ(cipher->Open(out.data(), flipped.data(), 34), -1) << "check bit " << bit;
  }
  // A pad count above the ciphertext length: only a payload without ciphertext can claim one.
  uint8_t padded[2];
  cipher->SealTo(padded, nullptr, 0);
  // Raises the pad count from 0 to 1 and leaves the check bits as they were.
  padded[1] |= 0x10;
  EXPECT_EQ(cipher->Open(out.data(), padded, 2), -1);
}

// A cipher that fails every operation, as a kernel cipher without its socket does.
class FailingSealCipher final : public CBlockCipher {
 public:
  FailingSealCipher() : CBlockCipher(16, 2, 16) {}
  int SetKey(const uint8_t*) override { return 0; }
  // Returning 0 instead of the length is how a CBC call reports failure to the sealing code.
  uint32_t EncryptCbc(uint8_t*, const uint8_t*, uint32_t, const uint8_t*) override { return 0; }
  uint32_t DecryptCbc(uint8_t*, const uint8_t*, uint32_t, const uint8_t*) override { return 0; }
};

TEST(SealedPayload, AFailingCipherSealsNothingAndOpensNothing) {
  FailingSealCipher cipher;
  std::vector<uint8_t> buffer(34, 1);
  EXPECT_EQ(cipher.SealInPlace(buffer.data(), 20), 0u);
  EXPECT_EQ(cipher.SealTo(buffer.data(), buffer.data(), 1), 0u);
  EXPECT_EQ(cipher.SealInPlace(buffer.data(), 0), 2u);  // nothing to cipher: the trailer alone
  const auto good = SealCipherOfMode(1);
  std::vector<uint8_t> sealed(34);
  // A well-formed payload from a working cipher, so the -1 below comes from the failed decryption
  // and not from the length.
  good->SealTo(sealed.data(), buffer.data(), 20);
  EXPECT_EQ(cipher.Open(buffer.data(), sealed.data(), 34), -1);
}

TEST(SealedPayload, TheCopyCipherCopiesAndAddsNothing) {
  CCryptCopy copy;
  EXPECT_EQ(copy.BlockSize(), 1);
  EXPECT_EQ(copy.TrailerSize(), 0);
  EXPECT_EQ(copy.KeyLength(), 0);
  EXPECT_EQ(copy.LongKey(), 0);
  std::vector<uint8_t> buffer = {1, 2, 3, 4, 5};
  EXPECT_EQ(copy.SealInPlace(buffer.data(), 5), 5u);
  EXPECT_EQ(buffer, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
  std::vector<uint8_t> joined(6);
  const uint8_t type = 0xA3;
  // The head comes first and the one-byte body last, giving 5 + 1 bytes with nothing added.
  EXPECT_EQ(copy.SealHeadBody(joined.data(), buffer.data(), 5, &type, 1), 6u);
  EXPECT_EQ(joined, (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xA3}));
  std::vector<uint8_t> opened(6);
  EXPECT_EQ(copy.Open(opened.data(), joined.data(), 6), 6);
  EXPECT_EQ(opened, joined);
}

}  // namespace
