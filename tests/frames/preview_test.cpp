// The preview module with its four slots and the real preview thread: picture sizes, completion
// by bands, fills, sends and stores, the quality and freshness answers, and the pictures
// themselves read back by ImageMagick, djpeg and tiffinfo.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PictureReaders.h"
#include "common/TempDir.h"
#include "ConversionPictures.h"
#include "PreviewPictures.h"
#include "frames/Preview.h"
#include "frames/PreviewKinds.h"

namespace {

// "BMP 480x270" per configured slot in slot order, from the configure lines.
std::vector<std::string> PreviewSizesLogged(LogCapture& log) {
  static const std::regex configured("PRVW: (BMP|JPEG|TIFF) Configured to (\\d+x\\d+) ");
  // A refused slot logs a different line that still carries the required size, so it is listed
  // like a configured one. The sizing test relies on this: 720x576 at 4:3 needs a 768 wide TIFF,
  // which the grab slot refuses because the source is 720 wide, yet "TIFF 768x576" is still
  // expected.
  static const std::regex failed("PRVW: Config (BMP|JPEG|TIFF) error, required (\\d+x\\d+) ");
  std::vector<std::string> sizes;
  for (const std::string& line : log.Lines()) {
    std::smatch match;
    if (std::regex_search(line, match, configured) || std::regex_search(line, match, failed)) {
      sizes.push_back(match[1].str() + " " + match[2].str());
    }
  }
  return sizes;
}

// Counts refusals as well as successes, and the grab slot's lines too, so a test with -grab has to
// subtract the TIFF lines to get the figure for the other slots.
int PreviewConfigureLines(LogCapture& log) { return int(PreviewSizesLogged(log).size()); }

// Nearest sample of the centred line scalers: destination i takes source (step / 2 + i step) >> 16.
uint32_t PreviewNearestColumn(uint32_t i, uint32_t sourceLength, uint32_t destinationLength) {
  // The step is a 16.16 fixed-point ratio, widened to 64 bits before the shift so that no length
  // can overflow it. For 1920 to 480 it is 4 << 16, and the half step puts destination 0 at source
  // 2 and destination 1 at source 6. With equal lengths the half step is shifted away and i maps
  // to i.
  const uint64_t step = (uint64_t(sourceLength) << 16) / destinationLength;
  return uint32_t((step / 2 + i * step) >> 16);
}

// The source row of each picture row when the picture comes in the bands: row0 of the band plus
// (i x step) >> 16 for the band's i-th output row.
std::vector<uint32_t> PreviewRowMap(const std::vector<CVideoFrameView>& bands, uint32_t sourceHeight,
                                    uint32_t pictureHeight, bool pairs) {
  // Rows that no band covers stay 0, so the bands passed in must span the whole source height for
  // the map to mean anything.
  std::vector<uint32_t> rows(pictureHeight, 0);
  const uint64_t step = (uint64_t(sourceHeight) << 16) / pictureHeight;
  for (const CVideoFrameView& band : bands) {
    const uint64_t row0 = band.originY;
    // Both ends are scaled with the same rounding down, so the end of one band is the start of the
    // next and neighbours leave no gap or overlap. A band starting at row 540 of 1080 starts at
    // row 135 of a 270 row picture.
    uint64_t first = row0 * pictureHeight / sourceHeight;
    uint64_t last = (row0 + band.format.height) * pictureHeight / sourceHeight;
    // JPEG rows are kept in pairs, so both ends drop to an even row: the boundary at 135 becomes
    // 134, and the lower band takes over the row that the upper one gives up.
    if (pairs) {
      first &= ~uint64_t(1);
      last &= ~uint64_t(1);
    }
    for (uint64_t i = 0; first + i < last && first + i < pictureHeight; ++i) {
      // Rows count from the band's own start with no half step, unlike the columns. The clamp
      // matters when a band gained a row by pairing: rows 540 to 1079 scaled by 4 then fill 136
      // picture rows, and i = 135 gives 540, one past the band's last row, 539.
      const uint64_t r = std::min<uint64_t>((i * step) >> 16, band.format.height - 1);
      rows[first + i] = uint32_t(row0 + r);
    }
  }
  return rows;
}

// Clamps before rounding, so that a colour outside the range, such as a negative blue, becomes 0
// and does not wrap when turned into an unsigned value.
uint32_t PreviewClamp8(double v) { return uint32_t(std::lround(std::min(255.0, std::max(0.0, v)))); }


// What the peer of a send received: size bytes.
std::string PreviewReadSent(int socket, size_t size) {
  // A stream socket may hand over the picture in pieces, so reading goes on until size bytes have
  // come. On end of stream or an error the string is cut to what arrived, which makes a short send
  // fail the comparison instead of passing as zero padding.
  std::string received(size, '\0');
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(socket, received.data() + got, size - got);
    if (n <= 0) break;
    got += size_t(n);
  }
  received.resize(got);
  return received;
}

// The ratio is the shape the picture is shown in, not necessarily that of the samples: 720x576 at
// 4:3 is expected as 768x576, since 576 x 4 / 3 = 768.
struct PreviewSizeCase {
  uint32_t width, height;
  double ratio;
  std::vector<std::string> sizes;  // BMP, small JPEG, full JPEG, grab
};

TEST(PreviewModuleTest, PicturesAreSizedWithinEachSlotsLimit) {
  const std::vector<PreviewSizeCase> cases = {
      {1920, 1080, 1920.0 / 1080, {"BMP 480x270", "JPEG 480x270", "JPEG 1920x1080", "TIFF 1920x1080"}},
      {3840, 2160, 16.0 / 9, {"BMP 480x270", "JPEG 480x270", "JPEG 1920x1080", "TIFF 3840x2160"}},
      {1280, 720, 16.0 / 9, {"BMP 424x240", "JPEG 416x240", "JPEG 1280x720", "TIFF 1280x720"}},
      {720, 576, 720.0 / 576, {"BMP 360x288", "JPEG 352x288", "JPEG 720x576", "TIFF 720x576"}},
      {720, 576, 4.0 / 3, {"BMP 384x288", "JPEG 384x288", "JPEG 768x576", "TIFF 768x576"}},
      {4096, 2160, 4096.0 / 2160, {"BMP 512x270", "JPEG 512x270", "JPEG 2048x1080", "TIFF 4096x2160"}},
  };
  TempDir dir;
  for (const PreviewSizeCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.ratio));
    // Made anew for each case and before the module, so that the list holds this case's lines
    // alone and none from the module's creation is missed.
    LogCapture log;
    PreviewModuleRun run({"-grab", dir.File("g_")});
    EXPECT_EQ(run.CreateResult(), 0);
    run.Module().Configure(PlanarFormat(c.width, c.height, 2, 8, 1), 4, nullptr, c.ratio);
    EXPECT_EQ(PreviewSizesLogged(log), c.sizes);
  }
}

TEST(PreviewModuleTest, WithoutGrabTheGrabSlotStaysEmpty) {
  LogCapture log;
  PreviewModuleRun run;
  // Creation answers 1 without a grab path and 0 with one, as the sizing test shows; the BMP and
  // JPEG slots work in both cases.
  EXPECT_EQ(run.CreateResult(), 1);
  run.Module().Configure(PlanarFormat(1920, 1080, 1, 12, 0), 4, nullptr, 16.0 / 9);
  EXPECT_EQ(PreviewSizesLogged(log), (std::vector<std::string>{"BMP 480x270", "JPEG 480x270", "JPEG 1920x1080"}));
}

TEST(PreviewModuleTest, AnEqualConfigureIsSilentAndZeroSlicesCountAsOne) {
  LogCapture log;
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  const VideoFrameFormat format = PlanarFormat(1280, 720, 1, 8, 0);
  // Zero is turned into one before formats are compared, which is why the log says /1sl and why
  // the later calls with 1 and 0 slices count as unchanged. Two slices are a real change and
  // configure all three slots again, from 3 lines to 6.
  module.Configure(format, 0, nullptr, 16.0 / 9);
  EXPECT_EQ(PreviewConfigureLines(log), 3);
  EXPECT_EQ(log.Count("3 PRVW: BMP Configured to 424x240 /1sl YCC 4:2:2 OK"), 1);
  module.Configure(format, 1, nullptr, 16.0 / 9);
  module.Configure(format, 0, nullptr, 16.0 / 9);
  EXPECT_EQ(PreviewConfigureLines(log), 3);
  module.Configure(format, 2, nullptr, 16.0 / 9);
  EXPECT_EQ(PreviewConfigureLines(log), 6);
}

TEST(PreviewModuleTest, MoreSlicesThanTheMaskHoldsLeaveTheSlotsUnconfigured) {
  LogCapture log;
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  // 31 slices is the most a slot accepts. With 32 the slots are refused, so none of them wants a
  // picture and Busy stays 0; the same module recovers with the next acceptable count.
  module.Configure(PlanarFormat(1280, 720, 1, 8, 0), 32, nullptr, 16.0 / 9);
  EXPECT_EQ(log.Count("5 PRVW: Config BMP error, required 424x240 /32sl YCC 4:2:2"), 1);
  EXPECT_EQ(module.Busy(), 0);
  module.Configure(PlanarFormat(1280, 720, 1, 8, 0), 31, nullptr, 16.0 / 9);
  EXPECT_EQ(module.Busy(), 1);
}

TEST(PreviewModuleTest, APictureIsCompleteOnlyOnceEveryBandCameInAnyOrder) {
  // The last two orders repeat a band. In {2, 0, 2, 3, 1} four feeds have been made before band 1
  // arrives, so a module that counted feeds instead of marking which bands came would finish too
  // early.
  const std::vector<std::vector<int>> orders = {{0, 1, 2, 3}, {3, 2, 1, 0}, {2, 0, 2, 3, 1}, {1, 1, 3, 0, 2}};
  const VideoFrameFormat format = PlanarFormat(1280, 720, 0, 8, 0);
  PreviewSourceFrame source(format);
  const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 4);
  ASSERT_EQ(bands.size(), 4u);
  for (const std::vector<int>& order : orders) {
    PreviewModuleRun run;
    SPrevWrap& module = run.Module();
    module.Configure(format, 4, nullptr, 16.0 / 9);
    ASSERT_EQ(module.Busy(), 1);
    // Everything but the last band goes in first, so Busy is checked on both sides of the feed
    // that completes the picture.
    FeedPreviewBands(module, bands, std::vector<int>(order.begin(), order.end() - 1));
    EXPECT_EQ(module.Busy(), 1) << "before the last band of " << ::testing::PrintToString(order);
    FeedPreviewBands(module, bands, {order.back()});
    EXPECT_EQ(module.Busy(), 0) << ::testing::PrintToString(order);
  }
}

TEST(PreviewModuleTest, EachSendOfAPictureAsksForOneNewPicture) {
  const VideoFrameFormat format = PlanarFormat(640, 360, 1, 8, 0);
  PreviewSourceFrame source(format);
  const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 2);
  TempDir dir;
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // An empty slot is no error: the answer is 0, whereas a failed send is negative.
  EXPECT_EQ(module.Send(0, pair[0]), 0) << "nothing published yet";
  module.Configure(format, 2, nullptr, 16.0 / 9);
  FeedPreviewBands(module, bands, {0, 1});
  ASSERT_EQ(module.Busy(), 0);
  // Completing the bands ends Busy at once, but the picture is published later by the preview
  // thread, so the test has to wait for the store before it sends.
  const std::string first = run.WaitStored(0, dir.File("a.bmp"));
  ASSERT_EQ(first.size(), 54u + 320 * 180 * 3);
  EXPECT_EQ(module.Busy(), 1) << "the store asked for the next picture";
  // Sending and reading share this thread, so the whole picture of 172854 bytes has to fit in the
  // socket's buffers; a larger one would leave Send waiting for a reader. Both sends get the
  // picture already published, since no new bands have come.
  for (int send = 0; send < 2; ++send) {
    EXPECT_EQ(module.Send(0, pair[0]), int(first.size()));
    EXPECT_EQ(PreviewReadSent(pair[1], first.size()), first);
  }
  FeedPreviewBands(module, bands, {1, 0});
  EXPECT_EQ(module.Busy(), 0) << "one picture for both sends";
  // Both requests were met by the one picture above, so these bands find no slot waiting and Busy
  // stays 0.
  FeedPreviewBands(module, bands, {0, 1});
  EXPECT_EQ(module.Busy(), 0);
  close(pair[0]);
  close(pair[1]);
}

TEST(PreviewModuleTest, QualitiesAreClampedAndForeignSlotsIgnored) {
  struct Case {
    unsigned slot;
    int set;
    int got;
  };
  // Slots 1 and 2 are the JPEGs and hold their quality within 1 to 100. Slot 0 is the BMP, which
  // has no quality, and slot 7 does not exist; both ignore the setting and answer 0.
  const std::vector<Case> cases = {{1, 250, 100}, {1, -5, 1}, {2, 55, 55}, {2, 0, 1}, {0, 50, 0}, {7, 50, 0}};
  PreviewModuleRun run;
  for (const Case& c : cases) {
    run.Module().SetQuality(c.slot, c.set);
    EXPECT_EQ(run.Module().GetQuality(c.slot), c.got) << c.slot << " " << c.set;
  }
}

TEST(PreviewModuleTest, FreshnessFollowsTheJpegSends) {
  const VideoFrameFormat format = PlanarFormat(640, 360, 1, 8, 0);
  PreviewSourceFrame source(format);
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  EXPECT_EQ(module.FreshMask(), 0);
  module.Configure(format, 1, &source.frame, 16.0 / 9);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // A picture made from the configured frame does not count by itself; it takes a successful send
  // to set the bit.
  EXPECT_EQ(module.FreshMask(), 0);
  ASSERT_TRUE(Eventually([&] { return module.Send(1, pair[0]) > 0; }));
  EXPECT_EQ(module.FreshMask(), 1);
  ASSERT_TRUE(Eventually([&] { return module.Send(2, pair[0]) > 0; }));
  // Slot 1 is bit 0 and slot 2 is bit 1, so the two together give 3. Asking for the mask just
  // before did not clear the first bit.
  EXPECT_EQ(module.FreshMask(), 3);
  close(pair[0]);
  close(pair[1]);
}

TEST(PreviewModuleTest, FinishShowsOneBlueBmpUntilTheNextBand) {
  LogCapture log;
  TempDir dir;
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  const VideoFrameFormat format = PlanarFormat(1920, 1080, 1, 12, 0);
  module.Configure(format, 1, nullptr, 16.0 / 9);
  module.Finish();
  EXPECT_EQ(module.Busy(), 0);
  const std::string bmp = run.WaitStored(0, dir.File("blue.bmp"));
  ASSERT_EQ(bmp.size(), 54u + 480 * 270 * 3);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  size_t notBlue = 0;
  // BMP pixels are stored blue, green, red. Rows are padded to a multiple of 4 bytes, but 480 x 3
  // = 1440 already is one, so steps of 3 from offset 54 never meet padding.
  for (size_t i = 54; i < bmp.size(); i += 3) {
    notBlue += uint8_t(bmp[i]) != 0xFF || bmp[i + 1] != 0 || bmp[i + 2] != 0 ? 1 : 0;
  }
  EXPECT_EQ(notBlue, 0u);
  int width = 0;
  int height = 0;
  const std::vector<MagickPixel> pixels = MagickDump(dir.File("blue.bmp"), 8, &width, &height);
  EXPECT_EQ(width, 480);
  EXPECT_EQ(height, 270);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels[0].b, 255u);
  EXPECT_EQ(pixels[0].r + pixels[0].g, 0u);
  // The store asked for a picture; a second finish while the fill stands makes none.
  EXPECT_EQ(module.Busy(), 1);
  module.Finish();
  EXPECT_EQ(module.Busy(), 1);
}

// The BMP file's header field by field, for a 1080p 8-bit 4:2:0 source in the 512 x 288 slot
// (a 480 x 270 picture): ImageMagick shows the picture without reading the sizes at offsets 2
// and 34, which a client that sizes its buffer by them does. The pixels start with the
// picture's last row.
TEST(PreviewModuleTest, TheBmpHeaderGivesEveryFieldItsValue) {
  const VideoFrameFormat format = PlanarFormat(1920, 1080, 0, 8, 0);
  PreviewSourceFrame source(format);
  TempDir dir;
  PreviewModuleRun run;
  run.Module().Configure(format, 2, nullptr, 16.0 / 9);
  FeedPreviewBands(run.Module(), PreviewBands(source.frame, 2), {1, 0});
  const std::string bmp = run.WaitStored(0, dir.File("h.bmp"));
  // 54 header bytes plus 480 x 270 x 3 = 388800 pixel bytes. The header must give both the total
  // and the pixel part.
  ASSERT_EQ(bmp.size(), 388854u);
  const struct {
    size_t offset, size;
    uint32_t value;
    const char* field;
  } fields[] = {{0, 2, 0x4D42, "BM"},         {2, 4, 388854, "file size"},      {6, 2, 0, "reserved"},
                {8, 2, 0, "reserved"},         {10, 4, 54, "pixel offset"},      {14, 4, 40, "information size"},
                {18, 4, 480, "width"},         {22, 4, 270, "height"},           {26, 2, 1, "planes"},
                {28, 2, 24, "bits per pixel"}, {30, 4, 0, "compression"},       {34, 4, 388800, "pixel bytes"},
                {38, 4, 0, "horizontal resolution"}, {42, 4, 0, "vertical resolution"},
                {46, 4, 0, "colours used"},    {50, 4, 0, "important colours"}};
  for (const auto& f : fields) {
    uint32_t value = 0;
    // Fields are little-endian, so "BM" reads as 0x4D42 and the file size 388854 is stored as F6
    // EE 05 00. The cast to uint8_t keeps a byte such as F6 from being sign-extended where char is
    // signed.
    for (size_t i = 0; i < f.size; ++i) value |= uint32_t(uint8_t(bmp[f.offset + i])) << (8 * i);
    EXPECT_EQ(value, f.value) << f.field << " at offset " << f.offset;
  }
  int width = 0;
  int height = 0;
  const std::vector<MagickPixel> pixels = MagickDump(dir.File("h.bmp"), 8, &width, &height);
  ASSERT_EQ(pixels.size(), 480u * 270u);
  int differing = 0;
  for (size_t x = 0; x < 480; ++x) {
    const MagickPixel& last = pixels[269 * 480 + x];
    const size_t at = 54 + 3 * x;
    differing += uint8_t(bmp[at]) != last.b || uint8_t(bmp[at + 1]) != last.g || uint8_t(bmp[at + 2]) != last.r;
  }
  EXPECT_EQ(differing, 0) << "the first stored row is the picture's last";
}

TEST(PreviewModuleTest, JpegFillsAreBlueAndBlack) {
  struct Case {
    bool blue;
    uint8_t y, cb, cr;
  };
  // The blue is pure blue in the full-range BT.601 form that JPEG files use: Y is 0.114 x 255 =
  // 29, Cb reaches the top at 255, and Cr is 128 - 0.0813 x 255 = 107. Black has neutral chroma,
  // 128.
  for (const Case& c : {Case{true, 29, 255, 107}, Case{false, 0, 128, 128}}) {
    SPrevJpeg jpeg;
    ASSERT_EQ(jpeg.Setup(512, 288, nullptr), 1);
    // The slot is used here without the module: Setup gives the limits, then source, width and
    // height must be set before Configure, which reads them and may lower the size.
    jpeg.source = PlanarFormat(1920, 1080, 1, 12, 0);
    jpeg.width = 480;
    jpeg.height = 270;
    ASSERT_EQ(jpeg.Configure(), 1);
    if (c.blue) {
      jpeg.FillBlue();
    } else {
      jpeg.ClearBlack();
    }
    const CVideoFrame& picture = jpeg.Picture();
    EXPECT_EQ(picture.format.width, 480u);
    EXPECT_EQ(picture.format.height, 270u);
    EXPECT_EQ(picture.planeY[0], c.y);
    // The last luma sample is row 269, column 479. The chroma planes are half as wide and half as
    // high, so their last sample is row 134, column 239; checking the far corners shows that the
    // fill covers the planes up to the end.
    EXPECT_EQ(picture.planeY[picture.stride * 269 + 479], c.y);
    EXPECT_EQ(picture.planeU[picture.chromaStride * 134 + 239], c.cb);
    EXPECT_EQ(picture.planeV[0], c.cr);
  }
}

TEST(PreviewModuleTest, JpegKeepsItsRowsInPairs) {
  SPrevJpeg jpeg;
  ASSERT_EQ(jpeg.Setup(2048, 1080, nullptr), 1);
  jpeg.source = PlanarFormat(1918, 1079, 1, 8, 0);
  jpeg.width = 1918;
  jpeg.height = 1079;
  ASSERT_EQ(jpeg.Configure(), 1);
  // The width drops to a multiple of 16 (119 x 16 = 1904) and the height to an even number.
  // Configure writes the reduced size back to the slot, so callers must read it again afterwards.
  EXPECT_EQ(jpeg.width, 1904u);
  EXPECT_EQ(jpeg.height, 1078u);
  EXPECT_EQ(jpeg.Picture().format.height, 1078u);
}

TEST(PreviewModuleTest, NothingIsConfiguredFedSentOrStoredAfterClose) {
  const VideoFrameFormat format = PlanarFormat(640, 360, 1, 8, 0);
  PreviewSourceFrame source(format);
  TempDir dir;
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  module.Configure(format, 1, &source.frame, 16.0 / 9);
  // The store also asks for a new picture, so Busy is 1 before the close. That is what makes the
  // feed below telling: with one slice, a band that was taken would bring Busy down to 0.
  ASSERT_FALSE(run.WaitStored(0, dir.File("before.bmp")).empty());
  // Shutdown goes in this order: signal the stop, wait for it, then close.
  module.ModuleStopEvent();
  module.ModuleStopWait();
  module.ModuleClose();
  module.Configure(PlanarFormat(1280, 720, 1, 8, 0), 1, &source.frame, 16.0 / 9);
  EXPECT_EQ(module.Busy(), 1) << "the slots stay as they were";
  module.FeedSlice(0, PreviewBands(source.frame, 1)[0]);
  EXPECT_EQ(module.Busy(), 1);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // After the close both calls answer 0, as for an empty slot, and not the -1 of a failed store.
  EXPECT_EQ(module.Send(0, pair[0]), 0);
  EXPECT_EQ(module.Store(0, dir.File("after.bmp").c_str()), 0);
  EXPECT_EQ(access(dir.File("after.bmp").c_str(), F_OK), -1);
  close(pair[0]);
  close(pair[1]);
}

// One 1080p 12-bit 4:2:2 picture in four bands, out of order: the BMP within 1 of the model
// (nearest rows and columns, BT.709 full range), the JPEGs' luma (djpeg) at 30 dB or more.
TEST(PreviewModuleTest, TheBmpAndJpegsOfA12Bit422PictureMatchTheModel) {
  const VideoFrameFormat format = PlanarFormat(1920, 1080, 1, 12, 0);
  PreviewSourceFrame source(format);
  const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 4);
  TempDir dir;
  PreviewModuleRun run;
  run.Module().Configure(format, 4, nullptr, 1920.0 / 1080);
  FeedPreviewBands(run.Module(), bands, {3, 1, 0, 2});
  ASSERT_FALSE(run.WaitStored(0, dir.File("p.bmp")).empty());
  int width = 0;
  int height = 0;
  const std::vector<MagickPixel> pixels = MagickDump(dir.File("p.bmp"), 8, &width, &height);
  ASSERT_EQ(width, 480);
  ASSERT_EQ(height, 270);
  ASSERT_EQ(pixels.size(), 480u * 270u);
  const std::vector<uint32_t> rows = PreviewRowMap(bands, 1080, 270, false);
  int worst = 0;
  for (uint32_t y = 0; y < 270; ++y) {
    for (uint32_t x = 0; x < 480; ++x) {
      const uint32_t sx = PreviewNearestColumn(x, 1920, 480);
      // 4:2:2 chroma is half as wide but full height, so it has its own column map (960 to 480
      // gives 1, 3, 5) and shares the luma row map.
      const uint32_t cx = PreviewNearestColumn(x, 960, 480);
      // Dividing by 16 brings 12-bit samples to the 8-bit scale without rounding yet; 2048 is the
      // 12-bit chroma centre. Rounding is left to the clamp, so the model stays within the
      // tolerance of 1.
      const double luma = PreviewPatternSample(0, sx, rows[y], 12) / 16.0;
      const double cb = (PreviewPatternSample(1, cx, rows[y], 12) - 2048) / 16.0;
      const double cr = (PreviewPatternSample(2, cx, rows[y], 12) - 2048) / 16.0;
      // The factors follow from the BT.709 weights: 2 x (1 - 0.2126) = 1.5748 for red and 2 x (1 -
      // 0.0722) = 1.8556 for blue.
      const uint32_t r = PreviewClamp8(luma + 1.5748 * cr);
      const uint32_t g = PreviewClamp8(luma - 0.18732 * cb - 0.46812 * cr);
      const uint32_t b = PreviewClamp8(luma + 1.8556 * cb);
      const MagickPixel& p = pixels[y * 480 + x];
      worst = std::max({worst, std::abs(int(p.r) - int(r)), std::abs(int(p.g) - int(g)), std::abs(int(p.b) - int(b))});
    }
  }
  EXPECT_LE(worst, 1);

  struct Case {
    unsigned slot;
    uint32_t width, height;
  };
  for (const Case& c : {Case{1, 480, 270}, Case{2, 1920, 1080}}) {
    SCOPED_TRACE(c.slot);
    const std::string path = dir.File('p' + std::to_string(c.slot) + ".jpg");
    ASSERT_FALSE(run.WaitStored(c.slot, path).empty());
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> luma = DjpegLuma(path, &width, &height);
    ASSERT_EQ(width, int(c.width));
    ASSERT_EQ(height, int(c.height));
    // The JPEG slots need a row map of their own with paired rows, since a band boundary on an odd
    // picture row moves up by one there but not in the BMP.
    const std::vector<uint32_t> rows = PreviewRowMap(bands, 1080, c.height, true);
    std::vector<uint8_t> model;
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint32_t sample = PreviewPatternSample(0, PreviewNearestColumn(x, 1920, c.width), rows[y], 12);
        // Adding 8 rounds to the nearest 8-bit value. The top sample needs the limit: (4095 + 8)
        // >> 4 is 256, which would wrap to 0.
        model.push_back(uint8_t(std::min(255u, (sample + 8) >> 4)));
      }
    }
    // JPEG is lossy, so the comparison is by signal-to-noise ratio over the whole plane instead of
    // sample by sample.
    EXPECT_GE(PlanePsnr(luma, model), 30.0);
  }
}

// Source planes come as G, B, R while the file is R, G, B, so the two arrays are in different
// orders. Samples are shifted up to 16 bits, not stretched to full scale: 8-bit 50 becomes 50 x
// 256 = 12800 and 12-bit 4095 becomes 4095 x 16 = 65520.
struct PreviewGrabCase {
  uint32_t bits;
  uint16_t values[3];    // G, B, R
  uint32_t expected[3];  // R, G, B as 16-bit file samples
};

TEST(PreviewModuleTest, TheGrabWritesItsSeriesOfRgbTiffs) {
  const std::vector<PreviewGrabCase> cases = {{8, {200, 100, 50}, {12800, 51200, 25600}},
                                              {12, {4095, 2048, 16}, {256, 65520, 32768}}};
  for (const PreviewGrabCase& c : cases) {
    SCOPED_TRACE(c.bits);
    TempDir dir;
    LogCapture log;
    const VideoFrameFormat format = PlanarFormat(64, 36, 2, c.bits, 1);
    PreviewSourceFrame source(format, c.values);
    const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 3);
    PreviewModuleRun run({"-grab", dir.File("x_"), "-grabstart", "2", "-grabnum", "3"});
    ASSERT_EQ(run.CreateResult(), 0);
    run.Module().Configure(format, 3, nullptr, 64.0 / 36);
    // Every poll feeds a whole picture, out of order, until the third file is there. A fixed
    // number of feeds would not do, as the files are written by the preview thread in its own
    // time.
    ASSERT_TRUE(Eventually([&] {
      FeedPreviewBands(run.Module(), bands, {2, 0, 1});
      return access(dir.File("x_002.tif").c_str(), F_OK) == 0;
    }));
    EXPECT_EQ(log.Count("3 PRVW: Grab init to " + dir.File("x_") + " 2/3"), 1);
    EXPECT_EQ(log.Count("3 PRVW: TIFF Grab path: " + dir.Path() + " - OK"), 1);
    for (const char* name : {"x_000.tif", "x_001.tif", "x_002.tif"}) {
      const std::string path = dir.File(name);
      // The shell joins tiffinfo's error output to its normal output, so that a complaint about
      // the file shows up in the failure message.
      const ChildResult info = RunProgram("/", {"/bin/sh", "-c", "tiffinfo '" + path + "' 2>&1"});
      for (const char* tag : {"Image Width: 64 Image Length: 36", "Bits/Sample: 16", "Compression Scheme: PackBits",
                              "Photometric Interpretation: RGB color", "FillOrder: lsb-to-msb",
                              "Samples/Pixel: 3", "Planar Configuration: separate image planes",
                              "Sample Format: unsigned integer"}) {
        EXPECT_NE(info.output.find(tag), std::string::npos) << name << " lacks " << tag << ":\n" << info.output;
      }
      int width = 0;
      int height = 0;
      const std::vector<MagickPixel> pixels = MagickDump(path, 16, &width, &height);
      ASSERT_EQ(pixels.size(), 64u * 36u) << name;
      for (const MagickPixel& p : {pixels.front(), pixels.back()}) {
        EXPECT_EQ(p.r, c.expected[0]);
        EXPECT_EQ(p.g, c.expected[1]);
        EXPECT_EQ(p.b, c.expected[2]);
      }
    }
    // File names count from 000 even with -grabstart 2, and -grabnum 3 ends the series at 002,
    // although more pictures may have been fed while polling.
    EXPECT_EQ(access(dir.File("x_003.tif").c_str(), F_OK), -1);
    EXPECT_EQ(log.Starting("3 PRVW: New file: ").size(), 3u);
  }
}

TEST(PreviewModuleTest, TheGrabWritesNothingForOtherSources) {
  struct Case {
    VideoFrameFormat format;
    double ratio;
  };
  const std::vector<Case> cases = {{PlanarFormat(64, 36, 1, 8, 0), 64.0 / 36},   // YCbCr
                                   {PlanarFormat(64, 36, 1, 8, 1), 64.0 / 36},   // RGB 4:2:2
                                   {PlanarFormat(64, 36, 2, 8, 1), 4.0 / 3}};    // another width
  for (const Case& c : cases) {
    TempDir dir;
    LogCapture log;
    PreviewSourceFrame source(c.format);
    PreviewModuleRun run({"-grab", dir.File("y_"), "-grabnum", "1"});
    run.Module().Configure(c.format, 1, &source.frame, c.ratio);
    EXPECT_EQ(log.Starting("5 PRVW: Config TIFF error").size(), 1u);
    // The BMP of the same frame is awaited first, so that the missing TIFF is checked after the
    // frame has gone through the module and not before anything could be written.
    ASSERT_FALSE(run.WaitStored(0, dir.File("b.bmp")).empty());
    EXPECT_EQ(access(dir.File("y_000.tif").c_str(), F_OK), -1);
  }
}

// The grab slot refuses the usual YCbCr stream. Configured for every frame, it tries and logs the
// refusal once per format (and slice count); the other slots stay configured; an RGB 4:4:4
// format is taken, and a change back is refused (and logged) once again.
TEST(PreviewModuleTest, TheGrabTriesAndLogsARefusedFormatOncePerChange) {
  const VideoFrameFormat ycc = PlanarFormat(64, 36, 0, 8, 0);
  const VideoFrameFormat larger = PlanarFormat(128, 72, 0, 8, 0);
  const VideoFrameFormat rgb = PlanarFormat(64, 36, 2, 8, 1);
  // The counts run on from step to step, because one module and one log serve the whole list. The
  // last step repeats the format before it and so expects unchanged numbers.
  struct Step {
    VideoFrameFormat format;
    int slices;
    int errors;      // "Config TIFF error" lines so far
    int configured;  // "TIFF Configured" lines so far
    int others;      // the BMP and JPEG slots' configure lines so far
  };
  const std::vector<Step> steps = {{ycc, 1, 1, 0, 3},    {larger, 1, 2, 0, 6}, {larger, 2, 3, 0, 9},
                                   {rgb, 1, 3, 1, 12},   {ycc, 1, 4, 1, 15},   {ycc, 1, 4, 1, 15}};
  for (bool withFrame : {false, true}) {
    SCOPED_TRACE(withFrame ? "configured with a frame" : "configured by the slices' format");
    TempDir dir;
    LogCapture log;
    PreviewModuleRun run({"-grab", dir.File("y_"), "-grabnum", "1"});
    for (const Step& step : steps) {
      PreviewSourceFrame source(step.format);
      for (int frame = 0; frame < 25; ++frame) {
        run.Module().Configure(step.format, step.slices, withFrame ? &source.frame : nullptr, 64.0 / 36);
      }
      EXPECT_EQ(int(log.Starting("5 PRVW: Config TIFF error").size()), step.errors);
      EXPECT_EQ(int(log.Starting("5 PRVW: TIFF Grab takes RGB 4:4:4").size()), step.errors);
      EXPECT_EQ(int(log.Starting("3 PRVW: TIFF Configured").size()), step.configured);
      EXPECT_EQ(int(log.Starting("3 PRVW: TIFF Grab path: ").size()), step.errors + step.configured);
      // The BMP and JPEG slots: one line each per change of format or slices, none per frame.
      EXPECT_EQ(PreviewConfigureLines(log) - step.errors - step.configured, step.others);
    }
  }
}

TEST(PreviewModuleTest, AStoreReplacesTheFileWhole) {
  const VideoFrameFormat format = PlanarFormat(640, 360, 1, 8, 0);
  PreviewSourceFrame source(format);
  TempDir dir;
  const std::string path = dir.File("shot.bmp");
  // The old content differs in length from the new picture (100000 against 172854 bytes), so
  // leftover or appended data would show in the size.
  ASSERT_TRUE(WriteWholeFile(path, std::string(100000, 'x')));
  PreviewModuleRun run;
  run.Module().Configure(format, 1, &source.frame, 16.0 / 9);
  const std::string stored = run.WaitStored(0, path);
  EXPECT_EQ(stored.size(), 54u + 320 * 180 * 3);
  // The picture is written under the .part name beside the target, and none of it may remain after
  // a successful store.
  EXPECT_EQ(access((path + ".part").c_str(), F_OK), -1);
  // A directory that does not exist and a slot past the last one, 3, are both failures and give
  // -1, unlike the 0 of a slot with nothing to store.
  EXPECT_EQ(run.Module().Store(0, dir.File("missing/shot.bmp").c_str()), -1);
  EXPECT_EQ(run.Module().Store(4, path.c_str()), -1);
}

}  // namespace
