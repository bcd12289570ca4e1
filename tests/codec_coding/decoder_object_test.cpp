// The decoder object: memory and set-up, the frame checks, the refresh flag, the picture
// rotation and the refusals of DecodeSliceFrame, each with its message.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/coding/decoding/SliceDecoding.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/slices/SliceContext.h"
#include "codec_coding/ScopedCodecKernels.h"
#include "codec_coding/TestDecoder.h"
#include "common/LogCapture.h"

namespace {

using namespace zeml5;

// PutFrameLength fills the four bytes in front, and the resize makes the record L + 4 bytes long
// whatever the rest holds: zeros follow a short rest, and a long one is cut. Record(2, ...) with
// three header bytes thus ends after the second of them, and a frame with L = 510000 has 510004
// bytes, nearly all zero.
std::vector<uint8_t> Record(uint32_t length, std::vector<uint8_t> rest) {
  std::vector<uint8_t> record(4);
  PutFrameLength(record.data(), int(length));
  record.insert(record.end(), rest.begin(), rest.end());
  record.resize(size_t(length) + 4);
  return record;
}

// A frame of the type with the header of width x height and L = length.
std::vector<uint8_t> Frame(int32_t type, int width, int height, uint32_t length = 3) {
  // With the default L = 3 the record is the header alone, so a frame type that needs sections
  // after the header finds none.
  std::vector<uint8_t> header(3);
  EXPECT_EQ(WriteFrameHeader(header.data(), type, width, height, 0), 3);
  return Record(length, header);
}

// Init answers -1 both for no memory and for one byte too few, and a refused call does not spoil
// the object for the good one that follows.
TEST(DecoderObject, InitNeedsMemoryOfItsSize) {
  ScopedCodecKernels kernels;
  std::unique_ptr<ZemlDecompress> decoder(CreateZemlDecoder());
  ASSERT_NE(decoder, nullptr);
  const int bytes = decoder->GetMemSize();
  EXPECT_EQ(bytes, GetCommonMemSize(0));
  std::unique_ptr<uint8_t[]> memory(new uint8_t[size_t(bytes)]);
  EXPECT_EQ(decoder->Init(nullptr, bytes), -1);
  EXPECT_EQ(decoder->Init(memory.get(), bytes - 1), -1);
  EXPECT_EQ(decoder->Init(memory.get(), bytes), 0);
  EXPECT_EQ(decoder->GetSize(), 0u) << "an empty slice";
}

// The refusals differ by code: -10 for a length out of range, -11 for a first byte other than
// 0xD7, -5 for an unknown sampling type and -7 for a size over the limits.
TEST(DecoderObject, InitFromFrameSizesTheSliceAndRefusesBadRecords) {
  TestDecoder d;
  EXPECT_EQ(d->InitFromFrame(Frame(kFrameI, 1920, 272).data(), kSampling422, 0, 0), 0);
  // GetSize packs the width into the low 32 bits and the height into the high 32. The cast has to
  // come before the shift, since a 32-bit int cannot be shifted by 32.
  EXPECT_EQ(d->GetSize(), 1920u | uint64_t(272) << 32);
  EXPECT_EQ(d.Slice().samplingType, kSampling422);

  const std::vector<uint8_t> longest = Frame(kFrameI, 64, 32, 510000);
  EXPECT_EQ(d->InitFromFrame(longest.data(), kSampling420, 0, 0), -10);
  EXPECT_EQ(d->CheckFrame(longest.data()), 1) << "the check accepts what set-up refuses";
  // L counts the header bytes too, so a length of 2 cannot hold the three that a header needs.
  EXPECT_EQ(d->InitFromFrame(Record(2, {0xD7, 0x50, 0x37}).data(), kSampling420, 0, 0), -10);
  EXPECT_EQ(d->InitFromFrame(Record(3, {0xD6, 0x50, 0x37}).data(), kSampling420, 0, 0), -11);
  EXPECT_EQ(d->InitFromFrame(Frame(kFrameI, 64, 32).data(), 3, 0, 0), -5);
  // 4096 x 288 is above the sample limit.
  EXPECT_EQ(d->InitFromFrame(Record(3, {0xD7, 0x54, 0x3E}).data(), kSampling420, 0, 0), -7);
}

// 4112 and 592 lie one step of 16 above 4096 and 576. Each is paired with a small other side, so
// that the limit of that one side gives the -7 and not the number of samples.
TEST(DecoderObject, InitDecoderSliceChecksItsArguments) {
  TestDecoder d;
  EXPECT_EQ(InitDecoderSlice(nullptr, 64, 32, kSampling420, 0, 0), -3);
  EXPECT_EQ(InitDecoderSlice(&d.Slice(), 4112, 16, kSampling420, 0, 0), -7);
  EXPECT_EQ(InitDecoderSlice(&d.Slice(), 64, 592, kSampling420, 0, 0), -7);
  EXPECT_EQ(InitDecoderSlice(&d.Slice(), 64, 32, -1, 0, 0), -5);
  // In 4:4:4 the chroma planes are as wide as luma, hence uvWidth 64. The fifth argument ends up
  // in rgb; the sixth, 0 here, asks for a fresh slice with its planes filled with grey.
  EXPECT_EQ(InitDecoderSlice(&d.Slice(), 64, 32, kSampling444, 1, 0), 0);
  EXPECT_EQ(d.Slice().uvWidth, 64);
  EXPECT_EQ(d.Slice().rgb, 1);
  EXPECT_EQ(d.Slice().current.planes[kPlaneU][5], kGrey12Bit);

  // Keeping state: the pictures stay and the last one counts as an I frame.
  d.Slice().current.planes[kPlaneY][0] = 7;
  // The 5 and the sample 7 are marks that a fresh set-up replaces with -1 and grey. Finding them
  // after the next call shows that it kept the state although the width changed to 128.
  d.Slice().refreshState[0] = 5;
  EXPECT_EQ(InitDecoderSlice(&d.Slice(), 128, 32, kSampling444, 0, 1), 0);
  EXPECT_EQ(d.Slice().current.planes[kPlaneY][0], 7);
  EXPECT_EQ(d.Slice().refreshState[0], 5);
  EXPECT_EQ(d.Slice().lastWasI, 1);
  EXPECT_EQ(d.Slice().secondRef.planes[kPlaneY], d.Slice().reference.planes[kPlaneY]);
  EXPECT_EQ(d.Slice().target.planes[kPlaneY], d.Slice().current.planes[kPlaneY]);
  EXPECT_EQ(InitDecoderSlice(&d.Slice(), 128, 32, kSampling444, 0, 0), 0);
  EXPECT_EQ(d.Slice().current.planes[kPlaneY][0], kGrey12Bit);
  EXPECT_EQ(d.Slice().refreshState[0], -1);
  EXPECT_EQ(d.Slice().secondRef.planes[kPlaneY], d.Slice().second.planes[kPlaneY]);
}

// The argument true means clear, and the answers run the other way round from what one may expect:
// a set flag (SetRefreshState gives 2) reads as 0, a cleared one (it gives 0) reads as 1.
// TestRefreshState(true) clears as well, so the read after it gives 1.
TEST(DecoderObject, RefreshFlag) {
  TestDecoder d;
  EXPECT_EQ(d->SetRefreshState(false), 2);
  EXPECT_EQ(d->TestRefreshState(false), 0);
  EXPECT_EQ(d->SetRefreshState(true), 0);
  EXPECT_EQ(d->TestRefreshState(false), 1);
  d->SetRefreshState(false);
  EXPECT_EQ(d->TestRefreshState(true), 1) << "clearing answers 1";
  EXPECT_EQ(d->TestRefreshState(false), 1);
}

TEST(DecoderObject, AnSFrameUsesItsHeaderAndChangesNothing) {
  TestDecoder d;
  ASSERT_EQ(d->InitFromFrame(Frame(kFrameS, 64, 32).data(), kSampling420, 0, 0), 0);
  CSlice& s = d.Slice();
  s.current.planes[kPlaneY][3] = 1000;
  // The copies keep the plane pointers, not the samples, so the loop below would notice a rotation
  // by a changed address. The sample set to 1000 covers the contents.
  const ZemlPictureSet before[] = {s.current, s.reference, s.second, s.secondRef, s.target};
  d->SetRefreshState(false);
  // 7 is the size of the whole record, four length bytes and three of header; a refused frame
  // gives 0.
  EXPECT_EQ(d->DecodeFrame(Frame(kFrameS, 64, 32).data()), 7);
  EXPECT_EQ(s.current.planes[kPlaneY][3], 1000);
  EXPECT_EQ(d->SwapPictures(), 0);
  const ZemlPictureSet after[] = {s.current, s.reference, s.second, s.secondRef, s.target};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(after[i].planes[kPlaneY], before[i].planes[kPlaneY]) << i;
  EXPECT_EQ(d->TestRefreshState(false), 0) << "the flag stays";

  // After an S frame the picture shown is the last one decoded.
  ZemlPictureDesc desc;
  // SwapPictures moves a decoded picture from current to reference, so reference is where the last
  // one is found.
  d->GetPictureDesc(&desc, false);
  EXPECT_EQ(desc.planeY, reinterpret_cast<uint8_t*>(s.reference.planes[kPlaneY]));
}

// No frame is decoded here: setting frameType by hand is enough for SwapPictures. The three
// buffers move in a ring, current to reference, reference to second and second to current, while
// secondRef and target are aliases that must be pointed anew after each move.
TEST(DecoderObject, RotationAfterAnIFrame) {
  TestDecoder d;
  ASSERT_EQ(d->InitFromFrame(Frame(kFrameI, 64, 32).data(), kSampling420, 0, 0), 0);
  CSlice& s = d.Slice();
  const ZemlPictureSet current = s.current;
  const ZemlPictureSet reference = s.reference;
  const ZemlPictureSet second = s.second;
  s.frameType = kFrameI;
  // Starting from 0 tells the two fields apart afterwards: lastWasI becomes 1 and prevLastWasI
  // takes the old 0.
  s.lastWasI = 0;
  d->SetRefreshState(true);
  EXPECT_EQ(d->SwapPictures(), 0);
  EXPECT_EQ(s.current.planes[kPlaneY], second.planes[kPlaneY]);
  EXPECT_EQ(s.reference.planes[kPlaneY], current.planes[kPlaneY]);
  EXPECT_EQ(s.second.planes[kPlaneY], reference.planes[kPlaneY]);
  EXPECT_EQ(s.secondRef.planes[kPlaneY], s.reference.planes[kPlaneY]);
  EXPECT_EQ(s.target.planes[kPlaneY], s.current.planes[kPlaneY]);
  EXPECT_EQ(s.lastWasI, 1);
  EXPECT_EQ(s.prevLastWasI, 0);
  EXPECT_EQ(d->TestRefreshState(false), 0) << "an I frame sets the flag to 2";
}

TEST(DecoderObject, RefusedFramesLogWhyAndClearTheRefreshFlag) {
  struct Case {
    const char* name;
    std::vector<uint8_t> record;
    const char* line;
  };
  // The last three records have a good header and nothing after it, so each type fails at the
  // first part it needs.
  const Case cases[] = {
      {"not a header", Record(3, {0xD6, 0x50, 0x37}), "5 ZEML: Bad header of frame"},
      {"too large", Record(3, {0xD7, 0x54, 0x3E}), "5 ZEML: Incompatible parameters, err -7"},
      {"P frame without a motion part", Frame(kFrameP, 64, 32), "5 ZEML: Bad MV part"},
      {"R frame without RECYCLE", Frame(kFrameR, 64, 32), "5 ZEML: Bad Recycle data"},
      {"I frame without QMATRIX", Frame(kFrameI, 64, 32), "5 ZEML: Bad Quant section"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestDecoder d;
    d->SetSliceLinks(3, 0, nullptr, nullptr);
    // The flag must read 0 before the frame, or the 1 read at the end would not prove that the
    // refusal cleared it.
    d->SetRefreshState(false);
    LogCapture log;
    EXPECT_EQ(d->DecodeFrame(c.record.data()), 0);
    EXPECT_EQ(log.Count(c.line), 1) << testing::PrintToString(log.Lines());
    EXPECT_EQ(d->TestRefreshState(false), 1) << "the flag was cleared";
  }
}

// The frame header carries a type, a size and a flag but no sampling type, so a rebuild has to
// take that from the slice.
TEST(DecoderObject, AFrameOfAnotherSizeRebuildsTheSlice) {
  TestDecoder d;
  ASSERT_EQ(d->InitFromFrame(Frame(kFrameS, 64, 32).data(), kSampling422, 0, 0), 0);
  EXPECT_EQ(d->DecodeFrame(Frame(kFrameS, 128, 48).data()), 7);
  EXPECT_EQ(d->GetSize(), 128u | uint64_t(48) << 32);
  EXPECT_EQ(d.Slice().samplingType, kSampling422) << "the slice keeps its sampling type";
}

// The two checks part in two places. For an empty slice CheckFrameCompatible answers 0, while
// IsCompatibleFrame goes by the limits; and L = 510000 passes IsCompatibleFrame but not
// CheckFrameCompatible.
TEST(DecoderObject, CompatibilityChecks) {
  TestDecoder d;
  const std::vector<uint8_t> frame = Frame(kFrameI, 64, 32);
  EXPECT_EQ(CheckFrameCompatible(&d.Slice(), frame.data(), kSampling420), 0) << "an empty slice fits nothing";
  EXPECT_EQ(d->IsCompatibleFrame(frame.data(), kSampling420), 1) << "within the limits";
  ASSERT_EQ(d->InitFromFrame(frame.data(), kSampling420, 0, 0), 0);
  EXPECT_EQ(CheckFrameCompatible(&d.Slice(), frame.data(), kSampling420), 1);
  EXPECT_EQ(CheckFrameCompatible(&d.Slice(), frame.data(), kSampling444), 0);
  EXPECT_EQ(CheckFrameCompatible(&d.Slice(), Frame(kFrameI, 64, 48).data(), kSampling420), 0);
  EXPECT_EQ(CheckFrameCompatible(&d.Slice(), Frame(kFrameI, 64, 32, 510000).data(), kSampling420), 0);
  EXPECT_EQ(d->IsCompatibleFrame(Frame(kFrameI, 64, 32, 510000).data(), kSampling420), 1);
  EXPECT_EQ(d->IsCompatibleFrame(Frame(kFrameI, 64, 48).data(), kSampling420), 0);
}

TEST(DecoderObject, LinksAndOptions) {
  TestDecoder a;
  TestDecoder b;
  // The decoder passed as a neighbour is stored as a pointer to its slice, and a null neighbour
  // stays null.
  a->SetSliceLinks(1, 272, nullptr, &b.Object());
  // 0x101 has a second bit set above the low byte, so parallel would be 257 if the option were not
  // cut to eight bits.
  a->SetOption(0x101, 4);
  EXPECT_EQ(a.Slice().sliceIndex, 1);
  EXPECT_EQ(a.Slice().firstRow, 272);
  EXPECT_EQ(a.Slice().prevSlice, nullptr);
  EXPECT_EQ(a.Slice().nextSlice, &b.Slice());
  EXPECT_EQ(a.Slice().parallel, 1) << "the low byte";
  EXPECT_EQ(a.Slice().workers, 4);
  a->Reset();
  EXPECT_EQ(a->GetSize(), 0u);
}

}  // namespace
