// The byte layout of the block record, which the slice's record arrays share with every reader.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "codec/coding/slices/BlockRecord.h"

namespace {

// Each case sets one field of a zeroed record through a captureless lambda, and the record's raw
// bytes are compared with a literal image, so a field that moves or spills into its neighbours
// fails under its own name.
std::array<uint8_t, 8> BytesOf(const BlockRecord& record) {
  std::array<uint8_t, 8> bytes;
  // The copy length is the record's own size, so the record must not exceed the eight bytes of the
  // array.
  memcpy(bytes.data(), &record, sizeof(record));
  return bytes;
}

TEST(BlockRecord, EachFieldHasItsPlace) {
  struct Case {
    const char* field;
    void (*set)(BlockRecord&);
    std::array<uint8_t, 8> bytes;
  };
  // Multi-byte values are expected low byte first: -2 is 0xFFFE, stored as FE FF from byte 4.
  // Recycle 3 sits in bits 4 and 5, giving 0x30.
  const Case cases[] = {
      {"Active", [](BlockRecord& r) { r.Active = 1; }, {0x01, 0, 0, 0, 0, 0, 0, 0}},
      {"intra", [](BlockRecord& r) { r.intra = 1; }, {0x02, 0, 0, 0, 0, 0, 0, 0}},
      {"Progressive", [](BlockRecord& r) { r.Progressive = 1; }, {0x04, 0, 0, 0, 0, 0, 0, 0}},
      {"Chroma", [](BlockRecord& r) { r.Chroma = 1; }, {0x08, 0, 0, 0, 0, 0, 0, 0}},
      {"Recycle", [](BlockRecord& r) { r.Recycle = 3; }, {0x30, 0, 0, 0, 0, 0, 0, 0}},
      {"Quant", [](BlockRecord& r) { r.Quant = 15; }, {0, 0x0F, 0, 0, 0, 0, 0, 0}},
      {"Bsize", [](BlockRecord& r) { r.Bsize = kBlockClassFull; }, {0, 0x80, 0, 0, 0, 0, 0, 0}},
      {"stored_dc", [](BlockRecord& r) { r.stored_dc = -2; }, {0, 0, 0, 0, 0xFE, 0xFF, 0, 0}},
      {"activity", [](BlockRecord& r) { r.activity = 0x1234; }, {0, 0, 0, 0, 0, 0, 0x34, 0x12}},
  };
  for (const Case& c : cases) {
    BlockRecord record{};
    c.set(record);
    EXPECT_EQ(BytesOf(record), c.bytes) << c.field;
  }
}

}  // namespace
