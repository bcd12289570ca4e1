// The length word, the byte and bin section writers with their finishing rules, and the two
// readers of a section's size and payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec_coding/SectionBytes.h"

namespace {

using namespace zeml5;

constexpr uint8_t kGuard = 0xEE;

// A byte section written from raw bytes into an output of the capacity, with guard bytes
// behind it.
struct WrittenByteSection {
  Bytes raw;
  Bytes output;
  int32_t payload = 0;

  WrittenByteSection(const Bytes& values, int32_t capacity) : raw(values.size() + 2), output(size_t(3 + capacity + 16), kGuard) {
    ByteSectionWriter writer;
    writer.Init(raw.data(), int32_t(raw.size()), output.data(), capacity);
    for (uint8_t value : values) writer.PutBits(value, 8);
    payload = writer.Finish();
  }
  uint32_t Word() const { return ReadLengthWord(output.data()); }
  Bytes Section() const { return Bytes(output.begin(), output.begin() + 3 + payload); }
};

// What a reader with a buffer of the capacity gets from the section.
Bytes ReadPayload(const Bytes& section, int32_t capacity = 8192) {
  Bytes buffer = Bytes(size_t(capacity));
  SectionReader reader;
  reader.data = buffer.data();
  reader.capacity = capacity;
  if (OpenSectionReader(section.data(), int32_t(section.size()), reader) == 0) return {};
  return Bytes(reader.data, reader.data + reader.capacity);
}

TEST(SectionLengthWord, LittleEndianWithTheStoredBitOnTop) {
  uint8_t word[3];
  WriteLengthWord(word, 5 | kStoredSectionBit);
  EXPECT_EQ(Bytes(word, word + 3), (Bytes{0x05, 0x00, 0x80}));
  WriteLengthWord(word, 20);
  EXPECT_EQ(Bytes(word, word + 3), (Bytes{0x14, 0x00, 0x00}));
  EXPECT_EQ(ReadLengthWord(word), 20u);
}

TEST(ByteSectionWriter, PacksBitsFromTheLeastSignificantUp) {
  Bytes raw(8, 0xFF);  // no clearing needed beforehand
  Bytes output(32);
  ByteSectionWriter writer;
  writer.Init(raw.data(), 8, output.data(), 8);
  writer.PutBits(0xABC, 12);  // a 12-bit value spans two bytes
  writer.PutBits(0x123, 12);  // the second starts at bit 4 of the second byte
  writer.PutBits(1, 1);
  EXPECT_EQ(writer.Finish(), 4) << "a partial byte counts, then one zero byte pads";
  EXPECT_EQ(Bytes(output.begin(), output.begin() + 7), (Bytes{0x02, 0x00, 0x80, 0xBC, 0x3A, 0x12, 0x01}));
}

TEST(ByteSectionWriter, EightBytesAreStoredAndNineArePaddedAndCoded) {
  const WrittenByteSection eight(Bytes(8, 0), 64);
  EXPECT_EQ(eight.Word(), 4 | kStoredSectionBit);
  EXPECT_EQ(eight.payload, 8);
  const WrittenByteSection nine(Bytes(9, 0), 64);
  EXPECT_EQ(nine.Word(), 5u) << "coded: 10 bytes shrink";
  EXPECT_LT(nine.payload, 10);
  EXPECT_EQ(ReadPayload(nine.Section()), Bytes(10, 0));
}

TEST(ByteSectionWriter, KeepsTheCodedFormUnlessItIsLonger) {
  // Random bytes do not shrink: stored, with the raw bytes as payload.
  const Bytes random = RandomBytes(40, 1);
  const WrittenByteSection stored(random, 64);
  EXPECT_EQ(stored.Word(), 20 | kStoredSectionBit);
  EXPECT_EQ(stored.Section(), StoredSection(random));
  // A string whose coding is exactly as long as itself keeps the coded form.
  for (uint32_t seed = 0; seed < 5000; ++seed) {
    Bytes candidate = RandomBytes(10 + 2 * (seed % 8), seed);
    for (uint8_t& byte : candidate) byte &= uint8_t((1u << (seed / 8 % 9)) - 1);  // fewer bits: shorter codes
    const Bytes coded = CodedByteSection(candidate);
    if (coded.size() - 3 != candidate.size()) continue;
    const WrittenByteSection even(candidate, 64);
    EXPECT_EQ(even.Word() & kStoredSectionBit, 0u) << seed;
    EXPECT_EQ(even.Section(), coded) << seed;
    return;
  }
  FAIL() << "no string codes to its own length";
}

TEST(ByteSectionWriter, NeverWritesPastItsCapacity) {
  // 40 random bytes into a capacity of 30: stored would not fit and is not copied.
  const WrittenByteSection section(RandomBytes(40, 2), 30);
  EXPECT_EQ(section.payload, 40) << "the size tells the caller";
  for (size_t i = 3 + 30; i < section.output.size(); ++i) EXPECT_EQ(section.output[i], kGuard) << i;
  // Fields beyond the raw buffer are counted, not written.
  Bytes raw(4 + 8, kGuard);
  Bytes output(64);
  ByteSectionWriter writer;
  writer.Init(raw.data(), 4, output.data(), 60);
  for (int i = 0; i < 7; ++i) writer.PutBits(0x5A, 8);
  EXPECT_EQ(writer.Finish(), 8);
  for (size_t i = 4; i < raw.size(); ++i) EXPECT_EQ(raw[i], kGuard) << i;
}

TEST(BinSectionWriter, AnEmptySectionHoldsTheFourFlushBytes) {
  EXPECT_EQ(BinSection({}), (Bytes{0x02, 0x00, 0x80, 0, 0, 0, 0}));
}

TEST(BinSectionWriter, AnOddPayloadIsPaddedWithAZero) {
  // Random decisions until the coder writes 9 bytes: the payload is 10, the word 05 00 80.
  std::mt19937 random(3);
  std::vector<uint16_t> bins;
  for (int n = 0; n < 200; ++n) {
    bins.push_back(MakeBin(random() % 4, random() & 1));
    Bytes output(64);
    CBinEncoder coder;
    coder.Init(output.data(), 64, 1);
    coder.EncodeBins(bins.data(), int32_t(bins.size()));
    coder.Flush();
    if (coder.position != 9) continue;
    const Bytes section = BinSection(bins);
    ASSERT_EQ(section.size(), 13u);
    EXPECT_EQ(Bytes(section.begin(), section.begin() + 3), (Bytes{0x05, 0x00, 0x80}));
    EXPECT_EQ(Bytes(section.begin() + 3, section.begin() + 12), Bytes(output.begin(), output.begin() + 9));
    EXPECT_EQ(section[12], 0);
    return;
  }
  FAIL() << "no bin string coded to 9 bytes";
}

TEST(BinSectionWriter, BatchesDoNotChangeTheBytes) {
  std::mt19937 random(4);
  std::vector<uint16_t> bins(3000);
  for (uint16_t& bin : bins) bin = MakeBin(random() % 1024, random() % 3 == 0);
  Bytes once(8192);
  Bytes batched(8192);
  std::vector<uint16_t> big(bins.size());
  std::vector<uint16_t> small(7);
  BinSectionWriter a;
  BinSectionWriter b;
  a.Init(once.data(), 8000, big.data(), int(big.size()), int(big.size()));
  b.Init(batched.data(), 8000, small.data(), int(small.size()), 5);
  for (uint16_t bin : bins) {
    a.PutBin(bin >> 1, bin & 1);
    b.PutBin(bin >> 1, bin & 1);
    b.FlushBinsIfDue();
  }
  ASSERT_EQ(a.Finish(), b.Finish());
  EXPECT_EQ(once, batched);
}

TEST(SectionSize, StoredEmptyAndCodedSections) {
  EXPECT_EQ(GetSectionSize(StoredSection(Bytes(10, 7)).data(), 13), 13);
  EXPECT_EQ(GetSectionSize(Bytes{0x00, 0x00, 0x80}.data(), 3), 3);
  EXPECT_EQ(GetSectionSize(Bytes{0x00, 0x00, 0x00}.data(), 3), 3) << "empty coded: nothing to decode";
  EXPECT_EQ(GetSectionSize(Bytes{0x00, 0x00}.data(), 2), 0);
  for (size_t n : {2, 10, 40, 500, 6528}) {
    const Bytes raw = RandomBytes(n, uint32_t(n)) ;
    Bytes sparse(n, 0);
    for (size_t i = 0; i < n; i += 7) sparse[i] = raw[i];
    for (const Bytes& content : {raw, sparse}) {
      Bytes section = CodedByteSection(content);
      const int32_t size = int32_t(section.size());
      section.resize(section.size() + 100, 0x77);  // the next sections follow
      EXPECT_EQ(GetSectionSize(section.data(), int32_t(section.size())), size) << n;
    }
  }
  // A coded length no writer makes is refused before decoding.
  EXPECT_EQ(GetSectionSize(Bytes{0xC8, 0x0C, 0x00, 0, 0, 0, 0}.data(), 7), 7) << "6544 raw bytes";
  EXPECT_EQ(GetSectionSize(Bytes{0xC9, 0x0C, 0x00, 0, 0, 0, 0}.data(), 7), 0) << "6546";
}

TEST(SectionReader, OpensStoredSectionsInPlace) {
  const Bytes section = StoredSection({1, 2, 3, 4});
  Bytes buffer(4);
  SectionReader reader;
  reader.data = buffer.data();
  reader.capacity = 4;
  EXPECT_EQ(OpenSectionReader(section.data(), int32_t(section.size()), reader), 7);
  EXPECT_EQ(reader.data, section.data() + 3);
  EXPECT_EQ(reader.capacity, 4);
  EXPECT_EQ(reader.ReadBits(4), 1u);
  EXPECT_EQ(reader.ReadBits(8), 0x20u) << "bits least significant first, across bytes";
  EXPECT_EQ(reader.ReadBits(12), 0x030u);
  EXPECT_TRUE(reader.HasBits(8));
  EXPECT_FALSE(reader.HasBits(9));
  EXPECT_EQ(reader.ReadBits(16), 4u) << "bits past the end read as 0";
}

TEST(SectionReader, RefusesWhatDoesNotFitOrLiesPastTheRecord) {
  Bytes buffer(16);
  SectionReader reader;
  reader.data = buffer.data();
  reader.capacity = 4;
  const Bytes stored = StoredSection(Bytes(6, 1));
  EXPECT_EQ(OpenSectionReader(stored.data(), int32_t(stored.size()), reader), 0) << "6 bytes, room for 4";
  reader.capacity = 16;
  EXPECT_EQ(OpenSectionReader(stored.data(), int32_t(stored.size()) - 1, reader), 0) << "cut short";
  EXPECT_EQ(OpenSectionReader(stored.data(), 2, reader), 0) << "no length word";
  reader.data = buffer.data();
  reader.capacity = 16;
  EXPECT_EQ(OpenSectionReader(Bytes{0, 0, 0}.data(), 3, reader), 3);
  EXPECT_FALSE(reader.HasBits(1)) << "an empty coded section has nothing to read";
}

TEST(SectionReader, DecodesCodedSectionsFromTheBytesLeftOnly) {
  const Bytes raw = RandomBytes(64, 5);
  const Bytes section = CodedByteSection(raw);
  EXPECT_EQ(ReadPayload(section), raw);
  EXPECT_EQ(ReadPayload(section, 63), Bytes{}) << "a buffer too small is refused";
  // The record ends inside the payload: the decoder reads nothing beyond it (the copy is exact,
  // so AddressSanitizer sees any read past the end).
  for (size_t cut = 3; cut < section.size(); ++cut) {
    std::vector<uint8_t> exact(section.begin(), section.begin() + ptrdiff_t(cut));
    Bytes buffer(64);
    SectionReader reader;
    reader.data = buffer.data();
    reader.capacity = 64;
    const int32_t size = OpenSectionReader(exact.data(), int32_t(exact.size()), reader);
    EXPECT_LE(size, std::max<int32_t>(int32_t(cut), 7)) << cut;
    EXPECT_LE(GetSectionSize(exact.data(), int32_t(exact.size())), std::max<int32_t>(int32_t(cut), 7)) << cut;
  }
}

}  // namespace
