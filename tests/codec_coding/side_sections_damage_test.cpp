// DecodeSections on damaged frames: each check refuses with its section's message, and no
// frame, cut or corrupted, makes the readers leave the record (AddressSanitizer watches the
// exact copies).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/sections/DcCoding.h"
#include "codec/coding/sections/SectionEncoder.h"
#include "codec_coding/EncoderContext.h"
#include "codec_coding/SectionBytes.h"
#include "common/LogCapture.h"

namespace {

using namespace zeml5;

// One DC coefficient for DcSection, which hands the three numbers to PutDcValue unchanged and in
// this order.
struct DcValue {
  int value, prediction, intra;
};

// CaptureBins runs the lambda and collects the bins that PutDcValue writes, one value after
// another; BinSection then puts the section header before them. With stored false the same values
// make a section that lacks the stored form, which the DCVAL case below needs.
Bytes DcSection(const std::vector<DcValue>& values, bool stored = true) {
  const std::vector<Bin> bins = CaptureBins([&values](BinSectionWriter& writer) {
    for (const DcValue& v : values) PutDcValue(writer, v.value, v.prediction, v.intra);
  });
  return BinSection(BinWords(bins), stored);
}

// The sections of a 32x16 4:2:0 P frame: the first macroblock codes its top-left block (intra,
// quant 5, DC 7, left column field-transformed), the second nothing.
struct PFrame {
  // A 4:2:0 pattern takes one byte per macroblock. 0x20 sets bit 5, the top-left block; 0x00 codes
  // nothing, so the sections after this one hold no data for the second macroblock.
  Bytes present = StoredSection({0x20, 0x00});
  Bytes intra = BinSection({MakeBin(5, 1)});
  Bytes quant = StoredSection({0x05});
  Bytes dc = DcSection({{7, 0, 1}});
  // The bits are used from the lowest up: 0 makes the left column field-transformed, the 1 after
  // it makes the right column frame-transformed. The second macroblock takes no bits and still
  // decodes as Progressive.
  Bytes interlace = StoredSection({0x02});

  // The order matters: DecodeSections goes through the sections one after another, so a damaged
  // section is reached only when those before it have passed.
  Bytes Sections() const { return Join({present, intra, quant, dc, interlace}); }
};

class DamagedSections : public ::testing::Test {
 protected:
  void SetUp() override { Use(32, 16, kSampling420, kFrameP); }

  void Use(int width, int height, int32_t sampling, int32_t frameType) {
    context_.Resize(width, height, sampling, frameType);
    // This index appears as "Sl#3" in the expected log lines, so the two must change together.
    context_.Slice().sliceIndex = 3;
    records_.assign(size_t(context_.RecordCount()), BlockRecord{});
  }
  // Decodes bytes from an exact copy, bytesLeft of them.
  int Decode(const Bytes& bytes, size_t bytesLeft) {
    // Decoding straight from bytes would hide an overrun in the cut frames, because the rest of
    // the vector still lies behind the cut. A cut of zero allocates one byte but passes a length
    // of 0.
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytesLeft ? bytesLeft : 1]);
    memcpy(exact.get(), bytes.data(), bytesLeft);
    return context_.Slice().DecodeSections(exact.get(), int32_t(bytesLeft), records_.data());
  }
  int Decode(const Bytes& bytes) { return Decode(bytes, bytes.size()); }
  // Decoding fails with exactly this line.
  void ExpectRefused(const Bytes& bytes, const std::string& line, const std::string& name) {
    // The capture has to exist before Decode runs. Comparing the whole list also proves that
    // decoding stops at the first refusal: a second message from a later section would fail the
    // test.
    LogCapture log;
    EXPECT_EQ(Decode(bytes), 0) << name;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{line}) << name;
  }

  EncoderContext context_;
  std::vector<BlockRecord> records_;
};

TEST_F(DamagedSections, TheHandMadeFrameDecodes) {
  const Bytes sections = PFrame().Sections();
  // On success the return value is the number of bytes consumed, here the whole frame; 0 means
  // refused.
  ASSERT_EQ(Decode(sections), int(sections.size()));
  const BlockRecord& tl = records_[0];
  EXPECT_TRUE(tl.Active && tl.intra && !tl.Progressive && tl.Quant == 5 && tl.stored_dc == 7);
  // Luma is four blocks wide, so records 0 to 3 are the top row and record 4 lies under record 0.
  // It is not coded, yet it receives the macroblock's Quant and the field transform of its column.
  // U starts at record 8, after 4 x 2 luma blocks.
  const BlockRecord& bl = records_[4];
  EXPECT_TRUE(!bl.Active && !bl.intra && !bl.Progressive && bl.Quant == 5);
  EXPECT_TRUE(records_[1].Progressive && records_[5].Progressive) << "the right column";
  const BlockRecord& u = records_[8];
  EXPECT_TRUE(!u.Active && u.Chroma && u.Progressive && u.Quant == 5);
  EXPECT_TRUE(records_[2].Progressive && records_[2].Quant == 0) << "the empty macroblock";
}

TEST_F(DamagedSections, EachCheckRefusesWithItsMessage) {
  const std::string present = "5 ZEML: Sl#3 Sect::Present error Size ";
  struct Case {
    const char* name;
    Bytes sections;
    std::string line;
  };
  std::vector<Case> cases;
  // Each case starts from a fresh valid frame and alters one section, so the sections before it
  // still pass and the message belongs to that change. The lambdas capture nothing, which lets
  // them convert to a plain function pointer.
  auto add = [&cases](const char* name, void (*change)(PFrame&), std::string line) {
    PFrame frame;
    change(frame);
    cases.push_back({name, frame.Sections(), std::move(line)});
  };
  add("PRESENT shorter than the walk", [](PFrame& f) { f.present = StoredSection({}); }, present + "0 Body 6530");
  // 0x40 is bit 6, one above the six blocks of a 4:2:0 macroblock. The section is long enough, so
  // the refusal comes from the pattern itself and the line shows the intact Size 2.
  add("a 4:2:0 pattern naming lower chroma blocks", [](PFrame& f) { f.present = StoredSection({0x40, 0x00}); },
      present + "2 Body 6530");
  // 6532 is the next even size above the 6530 limit. The bytes would more than suffice for two
  // macroblocks, so only the size can cause the refusal.
  add("PRESENT above its limit", [](PFrame& f) { f.present = StoredSection(Bytes(6532, 0)); },
      present + "6532 Body 6530");
  // The reported Size is the expanded length, not the number of coded bytes.
  add("coded PRESENT above its limit", [](PFrame& f) { f.present = CodedByteSection(Bytes(6532, 0)); },
      present + "6532 Body 6530");
  add("INTRA not stored", [](PFrame& f) { f.intra = BinSection({MakeBin(5, 1)}, false); },
      "5 ZEML: Sl#3 Sect::Intra error (not store mode) Size 4");
  // Three zero bytes are a header with length 0 and no stored bit; the stored check applies even
  // when there is no payload.
  add("empty INTRA not stored", [](PFrame& f) { f.intra = Bytes{0, 0, 0}; },
      "5 ZEML: Sl#3 Sect::Intra error (not store mode) Size 0");
  add("QUANT shorter than the walk", [](PFrame& f) { f.quant = StoredSection({}); },
      "5 ZEML: Sl#3 Sect::Quant error Size 0 Body 2178");
  add("DCVAL not stored", [](PFrame& f) { f.dc = DcSection({{7, 0, 1}}, false); },
      "5 ZEML: Sl#3 Sect::DC error (not store mode) Size 4");
  add("INTERLACE shorter than the walk", [](PFrame& f) { f.interlace = StoredSection({}); },
      "5 ZEML: Sl#3 Sect::Scan error Size 0 Body 1634");
  add("INTERLACE above its limit", [](PFrame& f) { f.interlace = StoredSection(Bytes(1636, 0)); },
      "5 ZEML: Sl#3 Sect::Scan error Size 1636 Body 1634");
  add("a DC prefix of 17 zeros",
      [](PFrame& f) {
        std::vector<uint16_t> bins = {MakeBin(1023, 0)};
        // With i from 0 to 16 these are 17 zero bins, in contexts 64 to 80. The section is stored,
        // but the DC reader reports the overlong prefix with the same line as a section that is
        // not stored.
        for (int i = 0; i < 17; ++i) bins.push_back(MakeBin(uint32_t(64 + i), 0));  // class 4: intra, sent as a difference
        f.dc = BinSection(bins);
      },
      "5 ZEML: Sl#3 Sect::DC error (not store mode) Size 4");
  for (const Case& c : cases) ExpectRefused(c.sections, c.line, c.name);
}

TEST_F(DamagedSections, SectionsMustLieWithinTheRecord) {
  const PFrame frame;
  const Bytes sections = frame.Sections();
  struct Case {
    size_t bytesLeft;
    const char* line;
  };
  const size_t afterIntra = frame.present.size() + frame.intra.size();
  const size_t afterDc = afterIntra + frame.quant.size() + frame.dc.size();
  // The sections take 5, 7, 5, 7 and 5 bytes: a 3-byte header each, with single payload bytes
  // padded to two. The cuts therefore fall at 0, 4, 7, 11, 16, 23 and 28 of 29 bytes. A cut inside
  // a header reports Size 0; a cut inside a payload reports the size the header announced.
  const Case cases[] = {
      {0, "5 ZEML: Sl#3 Sect::Present error Size 0 Body 6530"},
      {4, "5 ZEML: Sl#3 Sect::Present error Size 2 Body 6530"},
      {frame.present.size() + 2, "5 ZEML: Sl#3 Sect::Intra error (not store mode) Size 0"},
      {afterIntra - 1, "5 ZEML: Sl#3 Sect::Intra error (not store mode) Size 4"},
      {afterIntra + 4, "5 ZEML: Sl#3 Sect::Quant error Size 2 Body 2178"},
      {afterDc - 1, "5 ZEML: Sl#3 Sect::DC error (not store mode) Size 4"},
      {sections.size() - 1, "5 ZEML: Sl#3 Sect::Scan error Size 2 Body 1634"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(Decode(sections, c.bytesLeft), 0) << c.bytesLeft;
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line}) << c.bytesLeft;
  }
}

TEST_F(DamagedSections, ACodedPresentOfTheLimitPasses) {
  PFrame frame;
  // This is exactly the limit, the counterpart of the 6532-byte case. Two macroblocks use only the
  // first two bytes, and the zeros behind them must not disturb the sections that follow.
  Bytes longest(6530, 0);
  longest[0] = 0x20;
  frame.present = CodedByteSection(longest);
  const Bytes sections = frame.Sections();
  EXPECT_EQ(Decode(sections), int(sections.size()));
  EXPECT_EQ(records_[0].stored_dc, 7);
}

TEST_F(DamagedSections, AnIntraLeadBitCodesOnlyTheTopLeftBlock) {
  Use(16, 16, kSampling420, kFrameI);
  // The old value shows that decoding writes 0 into the DC of uncoded blocks instead of leaving
  // what was there.
  for (BlockRecord& record : records_) record.stored_dc = 55;
  // Lead bit 1, left column frame (1), right column field (0); DCs of TL, then U and V.
  const Bytes sections = Join({StoredSection({0x02}), DcSection({{9, 0, 1}, {-4, 0, 1}, {3, 0, 1}}), StoredSection({0x03})});
  ASSERT_EQ(Decode(sections), int(sections.size()));
  EXPECT_TRUE(records_[0].Active && records_[0].Progressive && records_[0].stored_dc == 9);
  EXPECT_TRUE(!records_[1].Active && !records_[1].Progressive && records_[1].stored_dc == 0) << "TR";
  EXPECT_TRUE(!records_[2].Active && records_[2].Progressive && records_[2].stored_dc == 0) << "BL";
  EXPECT_TRUE(!records_[3].Active && !records_[3].Progressive && records_[3].stored_dc == 0) << "BR";
  EXPECT_EQ(records_[4].stored_dc, -4);
  EXPECT_EQ(records_[5].stored_dc, 3);
  // V received no quantizer of its own: the single QUANT entry serves the whole macroblock.
  EXPECT_EQ(records_[5].Quant, 2);
}

// Every cut and every single-byte corruption of real frames: an error or a result, never a read
// past the bytes given.
TEST_F(DamagedSections, CutAndCorruptedFramesStayWithinTheRecord) {
  // The fixed seed makes a failure repeatable. One generator feeds all nine combinations, so
  // adding one changes the data of those after it.
  std::mt19937 random(12);
  for (int32_t frameType : {kFrameI, kFrameP, kFrameR}) {
    for (int32_t sampling : {kSampling420, kSampling422, kSampling444}) {
      Use(64, 32, sampling, frameType);
      CSlice& slice = context_.Slice();
      FillSideRecords(slice, slice.savedBlockInfo, random);
      ASSERT_EQ(EncodeSections(&slice, slice.savedBlockInfo), 0);
      const Bytes sections(slice.sectionBuffer, slice.sectionBuffer + slice.sectionBytes);
      // Swallows the refusal lines that the damaged frames cause; their text is not checked here.
      LogCapture quiet;
      for (size_t cut = 0; cut < sections.size(); ++cut) {
        // Both outcomes satisfy this: 0 for a refusal, or a consumed length that may not exceed
        // the bytes given.
        EXPECT_LE(Decode(sections, cut), int(cut));
      }
      for (size_t at = 0; at < sections.size(); ++at) {
        Bytes corrupted = sections;
        // The mask lies between 1 and 255, never 0, so the byte really changes.
        corrupted[at] ^= uint8_t(1 + random() % 255);
        EXPECT_LE(Decode(corrupted), int(corrupted.size()));
      }
    }
  }
}

}  // namespace
