// The receiver's reading of the metadata packet's records, the bandwidth negotiation's among them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "MetadataRecords.h"

namespace {

// A body with the 13-byte head and these record bytes, closed by a 0.
std::vector<uint8_t> BandwidthMetaBody(const std::vector<uint8_t>& records, bool closed = true) {
  // The head is 13 bytes, so the first record starts at offset 13, as a tag byte, a length byte
  // and that many value bytes.
  std::vector<uint8_t> body = {0, 0x14, 0x64, 0, 0x10, 0x27, 0, 0, 0, 0, 0x12, 0x34, 0x20};
  body.reserve(body.size() + records.size() + 1);
  body.insert(body.end(), records.begin(), records.end());
  // Left open, the body ends on the last record byte, so only the size passed in can stop the
  // reader.
  if (closed) body.push_back(0);
  return body;
}

TEST(MetadataRecords, TheBandwidthRecordsAreReadWhereverTheyStand) {
  // Word values are little-endian: 0xD0, 0x07 reads as 2000 and 0, 1 as 256. Stepping by length
  // keeps the 0xA0 inside the 0x30 record's four value bytes from being taken for a tag.
  const struct {
    const char* name;
    std::vector<uint8_t> body;
    bool read;
    MetadataBandwidthRecords expected;
  } cases[] = {
      {"none", BandwidthMetaBody({0x71, 1, 8}), true, {}},
      {"all four among others",
       BandwidthMetaBody({0x30, 4, 1, 2, 3, 4, 0xA0, 1, 1, 0xA1, 2, 0xD0, 0x07, 0xA2, 2, 0xFF, 0xFF, 0xA3, 2, 17, 0,
                          0xA8, 2, 0xE8, 3}),
       true,
       {1, 2000, 65535, 17}},
      {"a word record one byte long is not read", BandwidthMetaBody({0xA0, 1, 1, 0xA1, 1, 5, 0xA3, 2, 0, 1}), true,
       {1, -1, -1, 256}},
      {"a record value that looks like a tag", BandwidthMetaBody({0x30, 4, 0xA0, 1, 1, 0}), true, {}},
      {"no closing 0", BandwidthMetaBody({0xA0, 1, 1}, false), false, {}},
      {"a record past the end", BandwidthMetaBody({0xA1, 2, 5}, false), false, {}},
      {"shorter than the head", std::vector<uint8_t>(5, 0), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 7s show what was written: a good read must replace all four fields, giving -1 for a word
    // record of the wrong length, and a failed read must leave all four alone.
    MetadataBandwidthRecords records{7, 7, 7, 7};
    EXPECT_EQ(ReadMetadataBandwidthRecords(c.body.data(), c.body.size(), &records), c.read);
    const MetadataBandwidthRecords expected = c.read ? c.expected : MetadataBandwidthRecords{7, 7, 7, 7};
    EXPECT_EQ(records.running, expected.running);
    EXPECT_EQ(records.maxDelayMs, expected.maxDelayMs);
    EXPECT_EQ(records.minBitrateKbps, expected.minBitrateKbps);
    EXPECT_EQ(records.secondsLeft, expected.secondsLeft);
  }
}

TEST(MetadataRecords, EveryRecordIsVisitedInOrderUpToTheFault) {
  // The last record claims two value bytes but has one.
  const std::vector<uint8_t> body = BandwidthMetaBody({0x71, 1, 8, 0xB1, 0, 0xA1, 2, 1}, false);
  std::string seen;
  EXPECT_FALSE(VisitMetadataRecords(body.data(), body.size(), [&](uint8_t tag, const uint8_t*, size_t length) {
    seen += std::to_string(tag) + ":" + std::to_string(length) + " ";
  }));
  // 0x71 is 113 and 0xB1 is 177; the empty record is still visited, the cut-off 0xA1 is not.
  // Visits made before the fault stand, so a visitor's results count only once true is returned.
  EXPECT_EQ(seen, "113:1 177:0 ");
}

}  // namespace
