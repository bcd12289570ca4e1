// The refresh band: the encoder's recycle map, band fields and edges from the front end's
// positions, the RECYCLE section both ways, the decoder's refusals, and the decoder's refresh
// state over whole and joined sweeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/sections/SectionList.h"
#include "codec/coding/slices/RefreshBand.h"
#include "codec/coding/slices/Slice.h"
#include "codec_coding/SyntheticSlice.h"
#include "codec_coding/TestDecoder.h"

namespace {

using namespace zeml5;

// Differs from the map values 0, 1 and 3 and from the fill value 7, so a map write that strays
// into a guard changes it.
constexpr uint8_t kGuardByte = 0xA5;
constexpr int kGuardBytes = 64;

// A slice with a recycle map of its own, guarded on both sides, and a section-size table.
class BandSlice {
 public:
  // The map pointer is set kGuardBytes into the storage, which leaves equal guards before and
  // after the entries. The slice points into this object's own vectors, so they must not be
  // resized or outlive the object's use.
  BandSlice(int width, int height, int32_t frameType = kFrameR)
      : synthetic_(width, height, kSampling420, frameType),
        storage_(size_t(Entries() + 2 * kGuardBytes), kGuardByte),
        sizes_(kSectionIds, -1) {
    CSlice& s = synthetic_.Slice();
    s.recycleMap = storage_.data() + kGuardBytes;
    // 7 is no value of a finished map, so an entry that an update or a section read skips stays
    // visible.
    for (int i = 0; i < Entries(); ++i) s.recycleMap[i] = 7;
    s.sectionSizes = sizes_.data();
    s.refreshMode = 1;
    s.bandEnd = -1;
    s.refreshState[0] = -1;
    s.refreshState[1] = 0;
  }
  CSlice& Slice() { return synthetic_.Slice(); }
  // One entry for each 16 x 16 macroblock: 64 x 32 gives 4 x 2 = 8.
  int Entries() { return (synthetic_.Slice().width / 16) * (synthetic_.Slice().height / 16); }
  std::vector<uint8_t> Map() { return {Slice().recycleMap, Slice().recycleMap + Entries()}; }
  // Walks inward from both ends of the storage at once: index i from the front and i from the
  // back, which together cover the two guards.
  bool GuardsIntact() {
    for (int i = 0; i < kGuardBytes; ++i) {
      if (storage_[size_t(i)] != kGuardByte || storage_[storage_.size() - 1 - size_t(i)] != kGuardByte) return false;
    }
    return true;
  }
  int32_t SectionSize(int id) { return sizes_[size_t(id)]; }
  // Positions are in macroblock columns, with fractions for part of a column, and the end comes
  // before the start in the argument list.
  void Update(double end, double start, double third) {
    Slice().refreshEnd = end;
    Slice().refreshStart = start;
    Slice().refreshThird = third;
    EXPECT_EQ(Slice().UpdateRecycleMap(), 0);
  }

 private:
  // Has to stay the first member: Entries() reads the slice's size while storage_ is being
  // constructed, and members are built in the order of declaration.
  SyntheticSlice synthetic_;
  std::vector<uint8_t> storage_;
  std::vector<int32_t> sizes_;
};

void ExpectEdges(const RefreshEdges& edges, int32_t xFloor, int32_t xCeil, int32_t y, const char* which) {
  EXPECT_EQ(edges.xFloor, xFloor) << which;
  EXPECT_EQ(edges.xCeil, xCeil) << which;
  EXPECT_EQ(edges.y, y) << which;
}

using Bytes = std::vector<uint8_t>;

// Returns just the bytes the writer reports. A negative result becomes an empty section, because
// converted to size_t it would ask for a huge vector.
Bytes WrittenSection(CSlice& slice) {
  Bytes section(16, 0xEE);
  const int written = slice.WriteRecycleSection(section.data());
  section.resize(size_t(std::max(written, 0)));
  return section;
}

TEST(RefreshBand, TheExampleSliceGetsItsMapEdgesAndSection) {
  BandSlice band(64, 32);
  // The map runs down the columns, two entries to a column here. End 2.5 is entry 2.5 x 2 = 5 and
  // start 1.5 is entry 3, so the band is entries 3 and 4 with value 3. Entries before it are 1,
  // those after it 0.
  band.Update(2.5, 1.5, 0.5);
  CSlice& s = band.Slice();
  EXPECT_EQ(s.bandEnd, 5);
  EXPECT_EQ(s.bandLength, 2);
  EXPECT_EQ(band.Map(), (Bytes{1, 1, 1, 3, 3, 0, 0, 0}));
  // 2.5 columns lie between x = 32 and x = 48, and the half column reaches down to y = 0.5 x 32 =
  // 16.
  ExpectEdges(s.endEdges, 32, 48, 16, "end");
  ExpectEdges(s.startEdges, 16, 32, 16, "start");
  ExpectEdges(s.thirdEdges, 0, 16, 16, "third");
  // The first reference is held against the start edges, the second against the third.
  EXPECT_EQ(&s.RefreshLimits(0), &s.startEdges);
  EXPECT_EQ(&s.RefreshLimits(1), &s.thirdEdges);
  // The length word says two 16-bit words with the stored bit set; then follow the end index 5 and
  // the length 2, both little-endian.
  EXPECT_EQ(WrittenSection(s), (Bytes{0x02, 0x00, 0x80, 0x05, 0x00, 0x02, 0x00}));
  EXPECT_EQ(s.refreshBytes, 7);
  // The size table holds the payload alone, 4 bytes, whereas refreshBytes also counts the three
  // bytes of the length word.
  EXPECT_EQ(band.SectionSize(kSectionRecycle), 4);
  EXPECT_TRUE(band.GuardsIntact());
}

TEST(RefreshBand, ABandThatReachesTheEndCarriesEndIndexZero) {
  BandSlice band(64, 32);
  // End 4.0 is entry 8, one past the last, and is carried as 0; start 3.0 is entry 6, so the
  // length is 2. The reader refuses an end index of 8, so the two sides must agree on this form.
  band.Update(4.0, 3.0, 2.0);
  EXPECT_EQ(band.Slice().bandEnd, 0);
  EXPECT_EQ(band.Slice().bandLength, 2);
  EXPECT_EQ(band.Map(), (Bytes{1, 1, 1, 1, 1, 1, 3, 3}));
  EXPECT_EQ(WrittenSection(band.Slice()), (Bytes{0x02, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00}));
}

TEST(RefreshBand, OtherFramesAndAnOffRefreshClearTheMapAndWriteNoSection) {
  for (int32_t type : {kFrameI, kFrameP, kFrameS, kFrameR}) {
    BandSlice band(64, 32, type);
    if (type == kFrameR) band.Slice().refreshMode = 0;
    // Neither value is what the positions below would give, 5 and 2, so a band computed by mistake
    // would show.
    band.Slice().bandEnd = 3;
    band.Slice().bandLength = 1;
    band.Update(2.5, 1.5, 0.5);
    EXPECT_EQ(band.Map(), Bytes(8, 0)) << "frame type " << type;
    EXPECT_EQ(band.Slice().bandEnd, 3) << "the band fields keep their values";
    EXPECT_EQ(band.Slice().bandLength, 1);
    // A value the writer has to overwrite: the 0 expected below could otherwise be left from
    // before.
    band.Slice().refreshBytes = 99;
    // The writer checks that follow cover the I, P and S frames.
    if (type == kFrameR) continue;
    Bytes destination(16, 0xEE);
    EXPECT_EQ(band.Slice().WriteRecycleSection(destination.data()), 0);
    EXPECT_EQ(destination, Bytes(16, 0xEE));
    EXPECT_EQ(band.Slice().refreshBytes, 0);
    // -1 is the constructor's fill, so the table entry was not touched.
    EXPECT_EQ(band.SectionSize(kSectionRecycle), -1);
  }
}

TEST(RefreshBand, PositionsOutsideTheSliceStayInsideTheMap) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Positions {
    double end, start, third;
    int32_t bandEnd, bandLength;
  };
  // End 1e9 is held to column 4, entry 8, carried as 0; start 2.0 is entry 4, so the length is 4.
  // With both positions below zero the end index is 0 as well, but the length is 0. NaN must also
  // come out as an empty band.
  for (const Positions& p : {Positions{1e9, 2.0, -5.0, 0, 4}, Positions{nan, nan, nan, 0, 0},
                             Positions{inf, -inf, 0.0, 0, 8}, Positions{-1.0, -2.0, 7.0, 0, 0}}) {
    BandSlice band(64, 32);
    band.Update(p.end, p.start, p.third);
    EXPECT_TRUE(band.GuardsIntact()) << p.end << " " << p.start;
    EXPECT_EQ(band.Slice().bandEnd, p.bandEnd) << p.end;
    EXPECT_EQ(band.Slice().bandLength, p.bandLength) << p.end;
    // An entry still at the fill value 7 fails here, so this also proves that the whole map was
    // written.
    for (uint8_t entry : band.Map()) EXPECT_TRUE(entry == 0 || entry == 1 || entry == 3);
    EXPECT_LE(band.Slice().thirdEdges.xCeil, 64);
    EXPECT_GE(band.Slice().startEdges.xFloor, 0);
  }
}

// What the decoder holds after a section: map, band, refresh flag, end edges, state.
struct DecoderView {
  Bytes map;
  int32_t bandEnd, bandLength, refreshMode, state;
  RefreshEdges endEdges;
  // Start and third edges are not part of the view, so a change to them goes unnoticed by this
  // comparison.
  bool operator==(const DecoderView& o) const {
    return map == o.map && bandEnd == o.bandEnd && bandLength == o.bandLength && refreshMode == o.refreshMode &&
           state == o.state && endEdges.xFloor == o.endEdges.xFloor && endEdges.xCeil == o.endEdges.xCeil &&
           endEdges.y == o.endEdges.y;
  }
};

// Map() copies the entries, so a view taken before a read keeps the old map while the slice's own
// map changes.
DecoderView ViewOf(BandSlice& band) {
  const CSlice& s = band.Slice();
  return {band.Map(), s.bandEnd, s.bandLength, s.refreshMode, s.refreshState[kRefreshWord], s.endEdges};
}

TEST(RefreshBand, TheDecoderRebuildsTheEncodersMapFromTheSection) {
  std::mt19937 random(5);
  for (int trial = 0; trial < 300; ++trial) {
    const int width = 16 * int(1 + random() % 12);
    const int height = 16 * int(1 + random() % 6);
    BandSlice encoder(width, height);
    const int columns = width / 16;
    std::uniform_real_distribution<double> position(0.0, double(columns));
    double end = position(random);
    double start = position(random);
    // A band runs from start to end, so the two random positions are put in order first.
    if (start > end) std::swap(start, end);
    encoder.Update(end, start, start / 2);
    // End index 0 can come from a band up to the last entry or from one that ends before the
    // first, so the index does not by itself tell which map the encoder holds.
    if (encoder.Slice().bandEnd == 0) continue;
    const Bytes section = WrittenSection(encoder.Slice());

    BandSlice decoder(width, height);
    // The constructor turns the refresh on; turning it off here lets the check for 1 below prove
    // that the reader sets it.
    decoder.Slice().refreshMode = 0;
    ASSERT_EQ(ReadRecycleSection(section.data(), int32_t(section.size()), &decoder.Slice()), 7);
    const std::string what = std::to_string(width) + "x" + std::to_string(height) + " end " + std::to_string(end) +
                             " start " + std::to_string(start);
    ASSERT_EQ(decoder.Map(), encoder.Map()) << what;
    EXPECT_EQ(decoder.Slice().bandEnd, encoder.Slice().bandEnd) << what;
    EXPECT_EQ(decoder.Slice().bandLength, encoder.Slice().bandLength) << what;
    EXPECT_EQ(decoder.Slice().refreshMode, 1);
    EXPECT_TRUE(decoder.GuardsIntact());
  }
}

struct AcceptedSection {
  const char* what;
  Bytes section;
  Bytes map;
  RefreshEdges end;
};

TEST(RefreshBand, TheDecoderBuildsTheMapAndEndEdgesOfEachSection) {
  // The payload is the end index, the length and, in the second case, an extension word of 0. End
  // 6 with two entries to a column is exactly column 3, so both x values are 48 and y is the full
  // height 32, not 0 in the next column. End 0 with length 3 counts back from entry 8 and marks
  // entries 5 to 7.
  const AcceptedSection accepted[] = {
      {"the example", {0x02, 0x00, 0x80, 0x05, 0x00, 0x02, 0x00}, {1, 1, 1, 3, 3, 0, 0, 0}, {32, 48, 16}},
      {"a zero extension word, the end at a column edge",
       {0x03, 0x00, 0x80, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00},
       {1, 1, 1, 1, 1, 3, 0, 0},
       {48, 48, 32}},
      {"end index 0: the band reaches the last entry",
       {0x02, 0x00, 0x80, 0x00, 0x00, 0x03, 0x00},
       {1, 1, 1, 1, 1, 3, 3, 3},
       {64, 64, 32}},
  };
  for (const AcceptedSection& c : accepted) {
    BandSlice decoder(64, 32);
    // The reader returns the bytes it used, 7 or, with the extension word, 9, which is how a
    // caller finds the next section.
    EXPECT_EQ(ReadRecycleSection(c.section.data(), int32_t(c.section.size()), &decoder.Slice()), int(c.section.size()))
        << c.what;
    EXPECT_EQ(decoder.Map(), c.map) << c.what;
    ExpectEdges(decoder.Slice().endEdges, c.end.xFloor, c.end.xCeil, c.end.y, c.what);
  }
}

struct Refusal {
  const char* what;
  Bytes section;
  int32_t bytesLeft;  // -1: the section's size
};

TEST(RefreshBand, TheDecoderRefusesBadSectionsAndChangesNothing) {
  // The slice has n = 8 entries. A band with end 3 and length 5 would start at entry -2, and
  // length 9 would start at -1 even with the end at the last entry. The cases with a byte count
  // cut the record short: 6 of 7 bytes, or 2 of the 3 bytes of the length word.
  const Refusal refusals[] = {
      {"end index n", {0x02, 0x00, 0x80, 0x08, 0x00, 0x01, 0x00}, -1},
      {"end index beyond n", {0x02, 0x00, 0x80, 0xFF, 0xFF, 0x00, 0x00}, -1},
      {"length beyond n", {0x02, 0x00, 0x80, 0x00, 0x00, 0x09, 0x00}, -1},
      {"length beyond the end index", {0x02, 0x00, 0x80, 0x03, 0x00, 0x05, 0x00}, -1},
      {"non-zero extension word", {0x03, 0x00, 0x80, 0x05, 0x00, 0x02, 0x00, 0x01, 0x00}, -1},
      {"payload of two bytes", {0x01, 0x00, 0x80, 0x05, 0x00}, -1},
      {"empty payload", {0x00, 0x00, 0x80}, -1},
      {"record ends inside the payload", {0x02, 0x00, 0x80, 0x05, 0x00, 0x02, 0x00}, 6},
      {"record ends inside the length word", {0x02, 0x00, 0x80}, 2},
      {"payload larger than a section of its kind", {0x10, 0x00, 0x80}, -1},
  };
  for (const Refusal& refusal : refusals) {
    BandSlice decoder(64, 32);
    // A previous band to keep.
    const Bytes previous{0x02, 0x00, 0x80, 0x04, 0x00, 0x02, 0x00};
    ASSERT_EQ(ReadRecycleSection(previous.data(), 7, &decoder.Slice()), 7);
    // State 1 with the refresh off is set by hand. A section that is accepted turns the refresh
    // on, so a reader that stored fields before it had checked them would be caught by the
    // comparison below.
    decoder.Slice().refreshState[kRefreshWord] = 1;
    decoder.Slice().refreshMode = 0;
    const DecoderView before = ViewOf(decoder);
    // Every refused section in memory of its own, so that a read past it shows.
    const int32_t size = refusal.bytesLeft < 0 ? int32_t(refusal.section.size()) : refusal.bytesLeft;
    std::unique_ptr<uint8_t[]> bytes(new uint8_t[size_t(size)]);
    std::copy_n(refusal.section.begin(), size, bytes.get());
    EXPECT_EQ(ReadRecycleSection(bytes.get(), size, &decoder.Slice()), 0) << refusal.what;
    EXPECT_TRUE(ViewOf(decoder) == before) << refusal.what << ": the decoder changed";
  }
}

TEST(RefreshBand, AFrameThatIsNoRFrameClearsTheDecodersBand) {
  for (int32_t type : {kFrameI, kFrameP, kFrameS}) {
    BandSlice decoder(64, 32);
    const Bytes section{0x02, 0x00, 0x80, 0x05, 0x00, 0x02, 0x00};
    ASSERT_EQ(ReadRecycleSection(section.data(), 7, &decoder.Slice()), 7);
    decoder.Slice().frameType = type;
    // The same bytes were accepted a moment ago; only the frame type differs. Unlike a refused
    // section, which also returns 0, this call does change the slice: it clears the map, the band
    // and the refresh flag.
    EXPECT_EQ(ReadRecycleSection(section.data(), 7, &decoder.Slice()), 0);
    EXPECT_EQ(decoder.Map(), Bytes(8, 0));
    EXPECT_EQ(decoder.Slice().bandEnd, 0);
    EXPECT_EQ(decoder.Slice().bandLength, 0);
    EXPECT_EQ(decoder.Slice().refreshMode, 0);
  }
}

// Feeds a real decoder object (64 x 32, eight map entries) one frame's band at a time.
class RefreshSweep : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(InitDecoderSlice(&decoder_.Slice(), 64, 32, kSampling420, 0, 0), 0); }

  // An R frame with this band, or (end -1) a frame of another type.
  void Frame(int end, int length = 2) {
    CSlice& s = decoder_.Slice();
    // With end -1 the section's end bytes mean nothing: a P frame reads no section and leaves an
    // end index of 0.
    s.frameType = end < 0 ? kFrameP : kFrameR;
    const Bytes section{0x02, 0x00, 0x80, uint8_t(end), 0x00, uint8_t(length), 0x00};
    EXPECT_EQ(ReadRecycleSection(section.data(), 7, &s), end < 0 ? 0 : 7);
  }
  int32_t State() { return decoder_.Slice().refreshState[kRefreshWord]; }
  // 1 while the picture is not whole, 0 once it is.
  int NotWhole() { return decoder_->TestRefreshState(false); }

  struct Step {
    int end;
    int32_t state;  // after the frame
  };
  // Each step passes the default length of 2, one whole column of this slice, so ends 2, 4, 6 and
  // 0 tile the map without gaps.
  void ExpectSweep(std::initializer_list<Step> steps) {
    for (const Step& step : steps) {
      Frame(step.end);
      EXPECT_EQ(State(), step.state) << "end " << step.end;
      EXPECT_EQ(NotWhole(), step.state == kRefreshAfterIFrame ? 0 : 1) << "end " << step.end;
    }
  }

  TestDecoder decoder_;
};

TEST_F(RefreshSweep, AWholeSweepGoesFromNotStartedThroughRunningToComplete) {
  EXPECT_EQ(decoder_.Slice().bandEnd, -1) << "a new decoder has seen no band";
  // The frame before the sweep ends no band; a completed sweep makes the picture whole, as an
  // I frame does, and stays so.
  ExpectSweep({{-1, 0}, {2, 1}, {4, 1}, {6, 1}, {0, 2}, {2, 2}});
}

TEST_F(RefreshSweep, ADecoderThatJoinsInMidSweepWaitsForTheNextSweep) {
  // The next sweep starts right after the end index returned to 0.
  ExpectSweep({{4, 0}, {6, 0}, {0, 0}, {2, 1}, {0, 2}});
}

TEST_F(RefreshSweep, ABandOverTheWholeSliceCompletesAtOnce) {
  Frame(-1);
  // Length 8 with end index 0 covers entries 0 to 7, so the state goes to 2 without passing
  // through 1.
  Frame(0, 8);
  EXPECT_EQ(State(), 2);
  EXPECT_EQ(NotWhole(), 0);
}

TEST_F(RefreshSweep, ARefusedSectionLeavesTheStateAlone) {
  Frame(-1);
  Frame(2);
  ASSERT_EQ(State(), 1);
  CSlice& s = decoder_.Slice();
  const Bytes beyond{0x02, 0x00, 0x80, 0x09, 0x00, 0x01, 0x00};
  EXPECT_EQ(ReadRecycleSection(beyond.data(), 7, &s), 0);
  EXPECT_EQ(State(), 1);
  // The band end is kept along with the state, so the sweep can go on from entry 2.
  EXPECT_EQ(s.bandEnd, 2);
}

}  // namespace
