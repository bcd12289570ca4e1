/*
 * Checks the SHA-256 and MD5 functions against known digests written as lower-case hex. A table
 * runs whole messages through the one-call functions, and the chunk test then uses those one-call
 * results as its yardstick for the init, update and final path. The last two tests pin where the
 * two contexts differ: SHA-256 gives no digest until Sha256Final has run, while MD5 finishes
 * itself when the digest is read.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "crypto/CryptoTestSupport.h"
#include "transport/crypto/Md5.h"
#include "transport/crypto/Sha256.h"

namespace {

struct HashCase {
  std::string message;
  const char* sha256;  // null: not one of the published ones
  // Null where the row checks SHA-256 alone.
  const char* md5;
};

// Hashes the message in one call; the streaming tests below compare their own results with this
// one.
std::string Sha256Hex(const std::string& message) {
  uint8_t digest[32];
  Sha256Buffer(digest, message.data(), message.size());
  return HexOf(digest, sizeof(digest));
}

const HashCase kPublishedAndBoundaryCases[] = {
    // FIPS 180-4 examples and RFC 1321's test suite.
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", nullptr},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0", nullptr},
    {"a", nullptr, "0cc175b9c0f1b6a831c399e269772661"},
    {"message digest", nullptr, "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", nullptr, "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", nullptr, "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890", nullptr,
     "57edf4a22be3c955ac49da2e2107b67a"},
    // One or two final blocks: the pad and the length fit behind 55 bytes, not behind 56.
    {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318",
     "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a",
     "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34",
     "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
     "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0",
     "c743a45e0d2e6a95cb859adae0248435"},
};

TEST(Hashes, PublishedExamplesAndBlockBoundariesGiveTheStandardDigests) {
  for (const HashCase& c : kPublishedAndBoundaryCases) {
    // Cut to 20 characters so that a failure in the million-byte row does not print the whole
    // message. The size tells the rows of repeated letters apart.
    const std::string shown = c.message.substr(0, 20) + " (" + std::to_string(c.message.size()) + " bytes)";
    // A null digest must be skipped, because comparing a std::string with a null pointer is
    // undefined.
    if (c.sha256) {
      EXPECT_EQ(Sha256Hex(c.message), c.sha256) << shown;
    }
    if (c.md5) {
      EXPECT_EQ(Md5OfString(c.message), c.md5) << shown;
    }
  }
}

TEST(Hashes, AbsorbingInChunksGivesTheDigestOfTheWhole) {
  std::string message;
  // The pattern repeats every 53 bytes, which does not divide 64, so neighbouring blocks differ
  // and a block taken twice or out of order shows in the digest. 300 bytes are four full blocks
  // and 44 bytes over.
  for (int i = 0; i < 300; ++i) message += char('A' + i % 53);
  // Sizes chosen around the 64-byte block: 64 meets its edge exactly, 63 and 65 drift across it
  // from call to call, and 127 splits the message into 127, 127 and 46 bytes.
  for (size_t chunk : {1u, 3u, 55u, 63u, 64u, 65u, 127u}) {
    Sha256Context sha;
    Sha256Init(&sha);
    Md5Context md5;
    Md5Init(&md5);
    for (size_t at = 0; at < message.size(); at += chunk) {
      const size_t length = std::min(chunk, message.size() - at);
      Sha256Update(&sha, message.data() + at, length);
      Md5Update(&md5, message.data() + at, uint32_t(length));
    }
    uint8_t digest[32];
    ASSERT_EQ(Sha256GetDigest(Sha256Final(&sha), digest), 32u);
    EXPECT_EQ(HexOf(digest, 32), Sha256Hex(message)) << chunk;
    // MD5 needs no explicit finish here, unlike SHA-256 above, since reading the hex text finishes
    // the context.
    EXPECT_EQ(Md5HexString(&md5), Md5OfString(message)) << chunk;
  }
}

TEST(Hashes, Sha256RefusesTheDigestOfAnUnfinishedContext) {
  Sha256Context context;
  Sha256Init(&context);
  Sha256Update(&context, "abc", 3);
  // Zeroed first, so that digest bytes written despite the refusal would show in the comparison
  // with 64 zeros.
  uint8_t digest[32] = {};
  EXPECT_EQ(Sha256GetDigest(&context, digest), 0u);
  EXPECT_EQ(HexOf(digest, 32), std::string(64, '0'));
  // The refused call has not spoilt the context: finishing it now still gives the digest of the
  // three bytes.
  Sha256Final(&context);
  ASSERT_EQ(Sha256GetDigest(&context, digest), 32u);
  EXPECT_EQ(HexOf(digest, 32), Sha256Hex("abc"));
}

TEST(Hashes, Md5FinishesItselfWhenTheDigestIsAskedAndStaysFinished) {
  Md5Context context;
  Md5Init(&context);
  Md5Update(&context, "abc", 3);
  uint8_t digest[16];
  EXPECT_EQ(Md5GetDigest(&context, digest), 16u);
  EXPECT_EQ(HexOf(digest, 16), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_TRUE(context.finished);
  // Further bytes and a second finish change nothing.
  Md5Update(&context, "def", 3);
  // Finishing again must not pad a second time, which would change the digest.
  Md5Finalize(&context);
  EXPECT_EQ(Md5HexString(&context), "900150983cd24fb0d6963f7d28e17f72");
  std::ostringstream stream;
  Md5WriteHex(stream, &context);
  EXPECT_EQ(stream.str(), "900150983cd24fb0d6963f7d28e17f72");
  // Room for 32 hex digits and the terminator.
  char buffer[33];
  Md5OfTextToBuffer("abc", buffer);
  EXPECT_STREQ(buffer, "900150983cd24fb0d6963f7d28e17f72");
  // A null text hashes like the empty message in the table's first row.
  EXPECT_EQ(Md5OfText(nullptr), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
