// Picture files against ImageMagick: files it writes load to the pixels of its own "txt:" dump,
// and files we write are read back by it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/PictureReaders.h"
#include "common/TempDir.h"
#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"

namespace {

constexpr int kPicWidth = 37;  // odd sizes: no row is a multiple of any block
constexpr int kPicHeight = 23;

// Error output is joined to the captured text, so a failure shows what convert said. Arguments are
// put in single quotes, so none may contain one. The result is returned because an ASSERT would
// stop only this function; the caller has to assert on it.
bool Converted(const std::vector<std::string>& arguments) {
  std::string command = "convert";
  for (const std::string& argument : arguments) command += " '" + argument + "'";
  const ChildResult run = RunProgram("/", {"/bin/sh", "-c", command + " 2>&1"});
  EXPECT_TRUE(run.exited && run.status == 0) << command << ": " << run.output;
  return run.exited && run.status == 0;
}

// A picture of varied samples at maxval 255 or 65535, the extremes included; with alpha a PAM.
std::string PatternPicture(bool sixteen, bool alpha) {
  const uint32_t maxval = sixteen ? 65535 : 255;
  const int channels = alpha ? 4 : 3;
  std::string bytes = alpha ? "P7\nWIDTH " + std::to_string(kPicWidth) + "\nHEIGHT " + std::to_string(kPicHeight) +
                                  "\nDEPTH 4\nMAXVAL " + std::to_string(maxval) + "\nTUPLTYPE RGB_ALPHA\nENDHDR\n"
                            : "P6\n" + std::to_string(kPicWidth) + " " + std::to_string(kPicHeight) + "\n" +
                                  std::to_string(maxval) + "\n";
  uint32_t seed = 12345;
  for (int i = 0; i < kPicWidth * kPicHeight * channels; ++i) {
    // A fixed generator keeps the picture the same on each run; the unsigned product wraps by the
    // rules of the language.
    seed = seed * 1103515245 + 12345;
    uint32_t value = (seed >> 8) % (maxval + 1);
    // 97 and 89 share no factor with 3 or 4 channels, so the extremes reach each channel in turn.
    // Sample 0 meets both conditions and ends as 0, since the second line wins.
    if (i % 97 == 0) value = maxval;
    if (i % 89 == 0) value = 0;
    // Netpbm stores samples of more than 8 bits with the high byte first.
    if (sixteen) bytes.push_back(char(value >> 8));
    bytes.push_back(char(value));
  }
  return bytes;
}

// The stride is in bytes while x counts samples, so the row is found before the pointer is read as
// 16-bit. Alpha follows the same rule, as the 12-bit frames saved below hold 16-bit alpha samples.
uint32_t FrameSample(const CVideoFrame& frame, const uint8_t* plane, uint64_t stride, int x, int y) {
  const uint8_t* row = plane + uint64_t(y) * stride;
  if (frame.format.bits > 8) return reinterpret_cast<const uint16_t*>(row)[x];
  return row[x];
}

// One file for convert to make, and how its dump compares with the loaded frame. The last field
// has a default, so a row without a tiffcp step simply ends earlier.
struct LoadCase {
  const char* name;
  // May begin with a format prefix, as in PNG8:p.png, which settles the kind of file written and
  // is not part of its name.
  const char* file;
  std::vector<std::string> options;
  bool sixteen;    // a 16-bit source picture
  bool alpha;
  int dumpDepth;   // the depth of the dump compared against
  uint32_t (*expected)(uint32_t);  // a dumped sample as the frame holds it
  uint32_t bits;   // of the loaded frame
  int tolerance;
  const char* tiffcpCompression = nullptr;  // rewritten by libtiff's tiffcp (YCbCr JPEG)
};

uint32_t Same(uint32_t v) { return v; }
// Drops the low four bits: 24 becomes 1 and 65535 becomes 4095.
uint32_t Truncated12(uint32_t v) { return v >> 4; }
// Adds half a step first, so 24 becomes 2. 65535 would round up to 4096, one more than 12 bits
// hold, hence the limit.
uint32_t Rounded12(uint32_t v) { return std::min<uint32_t>((v + 8) >> 4, 4095); }
uint32_t HighByte(uint32_t v) { return v >> 8; }

class PictureLoadTest : public testing::TestWithParam<LoadCase> {
 protected:
  ~PictureLoadTest() override { frame_.FreeBuffer(); }
  TempDir dir_;
  CVideoFrame frame_;
};

TEST_P(PictureLoadTest, LoadsThePixelsImageMagickDumps) {
  const LoadCase& test = GetParam();
  const std::string source = dir_.File(test.alpha ? "source.pam" : "source.ppm");
  ASSERT_TRUE(WriteWholeFile(source, PatternPicture(test.sixteen, test.alpha)));
  // "PNG8:p.png": ImageMagick's format prefix, then the file name.
  const char* colon = strchr(test.file, ':');
  const std::string loaded = dir_.File(colon ? colon + 1 : test.file);
  std::vector<std::string> arguments = {source};
  arguments.insert(arguments.end(), test.options.begin(), test.options.end());
  // With tiffcp, convert writes rgb.tif first and tiffcp turns it into the file under test;
  // otherwise convert writes that file directly.
  const std::string written = test.tiffcpCompression ? dir_.File("rgb.tif") : loaded;
  arguments.push_back(colon ? std::string(test.file, colon + 1) + written : written);
  ASSERT_TRUE(Converted(arguments));
  if (test.tiffcpCompression) {
    const ChildResult run = RunProgram("/", {"/bin/sh", "-c", std::string("tiffcp -c ") + test.tiffcpCompression + " '" +
                                                              written + "' '" + loaded + "' 2>&1"});
    ASSERT_TRUE(run.exited && run.status == 0) << run.output;
  }
  int width = 0, height = 0;
  // The dump is made from the very file that is loaded, not from the source picture, so colours
  // lost by convert or by JPEG coding do not count against the loader.
  const std::vector<MagickPixel> dump = MagickDump(loaded, test.dumpDepth, &width, &height);
  ASSERT_EQ(width, kPicWidth);
  ASSERT_EQ(height, kPicHeight);
  ASSERT_EQ(dump.size(), size_t(kPicWidth * kPicHeight));

  ASSERT_EQ(LoadPictureFile(loaded.c_str(), &frame_, 0), 0);
  EXPECT_EQ(frame_.format.width, uint32_t(kPicWidth));
  EXPECT_EQ(frame_.format.height, uint32_t(kPicHeight));
  EXPECT_EQ(frame_.format.model, 1);
  EXPECT_EQ(frame_.format.sampling, 2);
  EXPECT_EQ(frame_.format.bits, test.bits);
  int wrong = 0;
  for (int y = 0; y < kPicHeight; ++y) {
    for (int x = 0; x < kPicWidth; ++x) {
      const MagickPixel& want = dump[size_t(y) * kPicWidth + x];
      // Frames of colour model 1 keep green in planeY, blue in planeU and red in planeV.
      const int dr = int(FrameSample(frame_, frame_.planeV, frame_.chromaStride, x, y)) - int(test.expected(want.r));
      const int dg = int(FrameSample(frame_, frame_.planeY, frame_.stride, x, y)) - int(test.expected(want.g));
      const int db = int(FrameSample(frame_, frame_.planeU, frame_.chromaStride, x, y)) - int(test.expected(want.b));
      bool bad = std::abs(dr) > test.tolerance || std::abs(dg) > test.tolerance || std::abs(db) > test.tolerance;
      if (frame_.format.alpha) {
        // A dump without alpha stands for an opaque picture, so the frame must hold 255 there.
        // Alpha has to match exactly, whatever the tolerance for colours.
        const uint32_t alpha = want.hasAlpha ? test.expected(want.a) : 255;
        bad = bad || FrameSample(frame_, frame_.planeA, frame_.stride, x, y) != alpha;
      }
      // Each bad pixel is counted but only the first three are printed, so a wholly wrong picture
      // does not flood the output.
      if (bad && ++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " off by " << dr << "/" << dg << "/" << db;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// 16-bit TIFF samples come down to 12 bits in two ways, cut off when the channels are interleaved
// and rounded when they lie in separate planes: a sample of 24 gives 1 or 2. A 16-bit PNG keeps
// its high bytes and loads at 8 bits. Only the YCbCr JPEG row has a tolerance, because two readers
// may decode such data with slightly different rounding.
const LoadCase kPictureLoadCases[] = {
    {"tiff8", "p.tif", {"-depth", "8", "-compress", "none"}, false, false, 8, Same, 8, 0},
    {"tiff8lzw", "p.tif", {"-depth", "8", "-compress", "lzw"}, false, false, 8, Same, 8, 0},
    {"tiff8planes", "p.tif", {"-depth", "8", "-interlace", "plane"}, false, false, 8, Same, 8, 0},
    {"tiff16", "p.tif", {"-depth", "16"}, true, false, 16, Truncated12, 12, 0},
    {"tiff16planes", "p.tif", {"-depth", "16", "-interlace", "plane", "-compress", "lzw"}, true, false, 16, Rounded12, 12, 0},
    {"tiffYCbCr", "p.tif", {"-depth", "8", "-compress", "none"}, false, false, 8, Same, 8, 3, "jpeg:95"},
    {"pngRgb", "p.png", {"-depth", "8"}, false, false, 8, Same, 8, 0},
    {"pngGrey", "p.png", {"-colorspace", "gray", "-depth", "8"}, false, false, 8, Same, 8, 0},
    {"pngPalette", "PNG8:p.png", {"-colors", "200"}, false, false, 8, Same, 8, 0},
    {"png16", "PNG48:p.png", {}, true, false, 16, HighByte, 8, 0},
    {"pngAlpha", "PNG32:p.png", {}, false, true, 8, Same, 8, 0},
    {"bmp", "BMP3:p.bmp", {"-type", "TrueColor"}, false, false, 8, Same, 8, 0},
};

std::string PictureLoadCaseName(const testing::TestParamInfo<LoadCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Files, PictureLoadTest, testing::ValuesIn(kPictureLoadCases), PictureLoadCaseName);

}  // namespace

namespace {

// ---- Paths, numbered names and hostile BMP headers.

TEST(PictureFileNames, NumberedNamesKeepTheirWidth) {
  struct NameCase {
    const char* path;
    int index;
    int result;
    const char* numbered;
  };
  // The index is added to the number in the file name and the sum is written at the old width, so
  // 0999 + 2 gives 1001, while 99 + 1 loses its leading 1 and gives 00. Eighteen digits are taken
  // and nineteen refused; a signed 64-bit integer holds any number of 18 digits but not all of 19.
  const NameCase cases[] = {
      {"/d/img0001.png", 5, 0, "/d/img0006.png"},
      {"f0999.bmp", 2, 0, "f1001.bmp"},
      {"f99.bmp", 1, 0, "f00.bmp"},
      {"/d2/x7.tif", 1, 0, "/d2/x8.tif"},  // the file's number, not its folder's
      {"/d2/x.tif", 1, -4, ""},
      {"nodigits.png", 1, -4, ""},
      {"n1234567890123456789.png", 1, -4, ""},
      {"n123456789012345678.png", 1, 0, "n123456789012345679.png"},
  };
  for (const NameCase& test : cases) {
    char out[300] = {};
    EXPECT_EQ(NumberedPicturePath(test.path, test.index, out, sizeof(out)), test.result) << test.path;
    if (test.result == 0) {
      EXPECT_STREQ(out, test.numbered);
    }
  }
}

// Built from a list of chars, because a C string would end at the first zero byte: 54 becomes 54,
// 0, 0, 0.
std::string PictureLe32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A BMP header claiming width x height of `bits` bits at the offset, then `pixelBytes` bytes.
std::string BmpBytes(int32_t width, int32_t height, uint16_t bits, uint32_t compression, size_t pixelBytes,
                     uint32_t infoSize = 40) {
  // The file header takes 14 bytes and the info header 40, hence the pixel offset of 54. The file
  // size follows pixelBytes and not width and height, so a test can claim more rows than the file
  // holds.
  std::string bytes = "BM" + PictureLe32(uint32_t(54 + pixelBytes)) + PictureLe32(0) + PictureLe32(54);
  // infoSize changes the stated size only; 40 bytes are written whatever it says. A negative
  // height is stored as its two's complement, which is how BMP marks rows that run from the top
  // down.
  bytes += PictureLe32(infoSize) + PictureLe32(uint32_t(width)) + PictureLe32(uint32_t(height));
  bytes += std::string{1, 0, char(bits), char(bits >> 8)} + PictureLe32(compression) + PictureLe32(0);
  bytes += std::string(16, '\0');
  for (size_t i = 0; i < pixelBytes; ++i) bytes.push_back(char(i * 13));
  return bytes;
}

class PictureBmpTest : public testing::Test {
 protected:
  ~PictureBmpTest() override { frame_.FreeBuffer(); }
  int Load(const std::string& bytes) {
    const std::string path = dir_.File("p.bmp");
    EXPECT_TRUE(WriteWholeFile(path, bytes));
    return LoadPictureFile(path.c_str(), &frame_, 0);
  }
  TempDir dir_;
  CVideoFrame frame_;
};

TEST_F(PictureBmpTest, TopDownRowsLandInOrderAndBottomUpRowsReversed) {
  // 2 x 2: rows of 8 bytes (6 of pixels, 2 of padding).
  ASSERT_EQ(Load(BmpBytes(2, -2, 24, 0, 16)), 0);
  EXPECT_EQ(frame_.format.colorimetry, 1);
  // Byte i of the pixels is i x 13: file row 0 holds (B, G, R) 0, 13, 26 | 39, 52, 65, row 1
  // 104, 117, 130 | 143, 156, 169.
  EXPECT_EQ(frame_.planeU[0], 0);
  // Byte 9 of the pixels, 9 x 13 = 117, is the first green of the second file row, which a
  // negative height puts in frame row 1.
  EXPECT_EQ(frame_.planeY[frame_.stride], 117);
  ASSERT_EQ(Load(BmpBytes(2, 2, 24, 0, 16)), 0);
  EXPECT_EQ(frame_.planeU[frame_.chromaStride], 0);  // the first file row is the bottom row
  // The top row is now the second file row, whose last red is byte 13, 13 x 13 = 169.
  EXPECT_EQ(frame_.planeV[1], 169);
}

TEST_F(PictureBmpTest, HostileHeadersAreRefused) {
  EXPECT_EQ(Load(BmpBytes(4, 4, 24, 0, 12 * 3)), -11);     // four rows of 12 bytes claimed, three held
  EXPECT_EQ(Load(BmpBytes(4, 4, 16, 0, 16 * 4)), -11);     // not 24 bits
  EXPECT_EQ(Load(BmpBytes(4, 4, 24, 1, 16 * 4)), -11);     // compressed
  EXPECT_EQ(Load(BmpBytes(0, 4, 24, 0, 64)), -11);         // no width
  EXPECT_EQ(Load(BmpBytes(-4, 4, 24, 0, 64)), -11);        // negative width
  EXPECT_EQ(Load(BmpBytes(4, 4, 24, 0, 64, 12)), -11);     // a core header
  EXPECT_EQ(Load(BmpBytes(8193, 1, 24, 0, 0)), -11);       // wider than any picture
  // INT32_MIN has no positive counterpart in 32 bits, so taking the height's magnitude in an
  // int32_t would overflow.
  EXPECT_EQ(Load(BmpBytes(1, INT32_MIN, 24, 0, 0)), -11);  // height without a magnitude
  EXPECT_EQ(Load(BmpBytes(4, 4, 24, 0, 64).substr(0, 40)), -11);  // header cut short
  // The plain header loads, even with 64 bytes where 48 of pixels are needed, so the refusals
  // above do not come from the way these files are built.
  EXPECT_EQ(Load(BmpBytes(4, 4, 24, 0, 64)), 0);
}

TEST(PictureFileNames, LoaderPathCases) {
  TempDir dir;
  CVideoFrame frame;
  EXPECT_EQ(LoadPictureFile("abc", &frame, 0), -2);
  // Neither numbered file exists, so -1 instead of -2 shows that a negative index is refused ahead
  // of the search for the file.
  EXPECT_EQ(LoadPictureFile(dir.File("f0001.png").c_str(), &frame, -1), -1);
  EXPECT_EQ(LoadPictureFile(dir.File("f0001.png").c_str(), &frame, 1), -2);  // f0002.png missing
  ASSERT_TRUE(WriteWholeFile(dir.File("damaged.png"), "\x89PNG\r\n\x1a\nnot really"));
  EXPECT_EQ(LoadPictureFile(dir.File("damaged.png").c_str(), &frame, 0), -10);
  ASSERT_TRUE(WriteWholeFile(dir.File("damaged.tif"), "II*\0garbage"));
  EXPECT_NE(LoadPictureFile(dir.File("damaged.tif").c_str(), &frame, 0), 0);
  frame.FreeBuffer();
}

}  // namespace

namespace {

// ---- Saving: ImageMagick reads what we write.

// A frame of the format with smooth planes (gradients JPEG keeps well) and, with alpha, a ramp.
void FillSaveFrame(CVideoFrame* frame, const VideoFrameFormat& format) {
  ASSERT_TRUE(frame->AllocPlanar(format, false));
  const uint32_t scale = format.bits > 8 ? 16 : 1;
  auto fill = [&](uint8_t* plane, uint64_t stride, uint32_t width, uint32_t rows, uint32_t base, uint32_t step) {
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t value = (base + step * (x + y)) % 256;  // smooth: only the alpha ramp wraps
        // The low four bits are filled so that cutting off and rounding give different bytes: at x
        // 15, y 0 of planeY, 75 x 16 + 15 = 1215 gives 75 when shifted by 4 and would give 76 if
        // rounded.
        if (scale > 1) {
          reinterpret_cast<uint16_t*>(plane + y * stride)[x] = uint16_t(value * scale + (x % 16));
        } else {
          plane[y * stride + x] = uint8_t(value);
        }
      }
    }
  };
  fill(frame->planeY, frame->stride, format.width, format.height, 30, 3);
  fill(frame->planeU, frame->chromaStride, ChromaPlaneWidth(format), ChromaPlaneRows(format), 60, 2);
  fill(frame->planeV, frame->chromaStride, ChromaPlaneWidth(format), ChromaPlaneRows(format), 100, 1);
  if (format.alpha) fill(frame->planeA, frame->stride, format.width, format.height, 0, 7);
}

VideoFrameFormat SaveFormat(int sampling, uint32_t bits, int model, bool alpha) {
  VideoFrameFormat format;
  format.width = kPicWidth;
  format.height = kPicHeight;
  format.sampling = sampling;
  format.bits = bits;
  format.model = model;
  format.alpha = alpha ? 1 : 0;
  format.colorimetry = 1;
  format.range = 1;
  return format;
}

class PictureSaveTest : public testing::Test {
 protected:
  ~PictureSaveTest() override { frame_.FreeBuffer(); }
  TempDir dir_;
  CVideoFrame frame_;
};

TEST_F(PictureSaveTest, PngHoldsTheRgbSamplesAndTheAlpha) {
  for (uint32_t bits : {8u, 12u}) {
    for (bool alpha : {false, true}) {
      SCOPED_TRACE(std::to_string(bits) + (alpha ? " bits with alpha" : " bits"));
      FillSaveFrame(&frame_, SaveFormat(2, bits, 1, alpha));
      const std::string path = dir_.File("saved.png");
      ASSERT_EQ(SavePictureFile(path.c_str(), &frame_, 0), 0);
      int width = 0, height = 0;
      const std::vector<MagickPixel> dump = MagickDump(path, 8, &width, &height);
      ASSERT_EQ(width, kPicWidth);
      ASSERT_EQ(height, kPicHeight);
      ASSERT_EQ(dump.size(), size_t(kPicWidth * kPicHeight));
      // 12-bit samples are expected back as their top eight bits, alpha included.
      const uint32_t shift = bits > 8 ? 4 : 0;
      int wrong = 0;
      for (int y = 0; y < kPicHeight; ++y) {
        for (int x = 0; x < kPicWidth; ++x) {
          const MagickPixel& got = dump[size_t(y) * kPicWidth + x];
          const uint32_t alphaWant = alpha ? FrameSample(frame_, frame_.planeA, frame_.stride, x, y) >> shift : 255;
          const bool same = got.r == FrameSample(frame_, frame_.planeV, frame_.chromaStride, x, y) >> shift &&
                            got.g == FrameSample(frame_, frame_.planeY, frame_.stride, x, y) >> shift &&
                            got.b == FrameSample(frame_, frame_.planeU, frame_.chromaStride, x, y) >> shift &&
                            (got.hasAlpha ? got.a : 255) == alphaWant;
          wrong += same ? 0 : 1;
        }
      }
      EXPECT_EQ(wrong, 0);
      frame_.FreeBuffer();
    }
  }
}

TEST_F(PictureSaveTest, YCbCrFramesSaveAsPngOfTheirSize) {
  FillSaveFrame(&frame_, SaveFormat(0, 8, 0, false));
  const std::string path = dir_.File("ycc.png");
  ASSERT_EQ(SavePngFile(path.c_str(), &frame_), 0);
  int width = 0, height = 0;
  // Only the size is checked, as the colours go through a conversion to RGB and the halved chroma
  // has to be spread over the pixels.
  EXPECT_EQ(MagickDump(path, 8, &width, &height).size(), size_t(kPicWidth * kPicHeight));
  EXPECT_EQ(width, kPicWidth);
  EXPECT_EQ(height, kPicHeight);
}

double PicturePsnr(double squaredError, size_t count) {
  const double mean = squaredError / double(count);
  // Equal pictures would divide by zero, so they get 99. The limit of 30 dB used below is a mean
  // squared error of about 65, or some 8 codes of 255.
  return mean == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mean);
}

TEST_F(PictureSaveTest, JpegOfEverySamplingAndDepthReadsBackClose) {
  struct JpegCase {
    int sampling;
    uint32_t bits;
    int model;
  };
  const JpegCase cases[] = {{0, 8, 0}, {1, 8, 0}, {2, 8, 0}, {0, 12, 0}, {1, 12, 0}, {2, 8, 1}, {2, 12, 1}};
  for (const JpegCase& test : cases) {
    SCOPED_TRACE("sampling " + std::to_string(test.sampling) + ", " + std::to_string(test.bits) + " bits, model " +
                 std::to_string(test.model));
    FillSaveFrame(&frame_, SaveFormat(test.sampling, test.bits, test.model, false));
    const std::string path = dir_.File("saved.jpg");
    ASSERT_EQ(SaveJpegFile(path.c_str(), &frame_, 90), 0);
    int width = 0, height = 0;
    // Back to the full-range YCbCr of the JPEG's own coding; luma and chroma against the frame's.
    const std::vector<MagickPixel> dump = MagickDump(path, 8, &width, &height, "-colorspace YCbCr");
    ASSERT_EQ(width, kPicWidth);
    ASSERT_EQ(height, kPicHeight);
    ASSERT_EQ(dump.size(), size_t(kPicWidth * kPicHeight));
    // The other cases check only that the JPEG is written and has the right size. Here the frame's
    // samples are compared as they stand, with no change of range.
    if (test.model == 0 && test.bits == 8) {
      double lumaError = 0, chromaError = 0;
      // Pixels per chroma sample across and down: 2 and 2 in 4:2:0, 2 and 1 in 4:2:2, 1 and 1 in
      // 4:4:4.
      const int cx = test.sampling == 2 ? 1 : 2, cy = test.sampling == 0 ? 2 : 1;
      for (int y = 0; y < kPicHeight; ++y) {
        for (int x = 0; x < kPicWidth; ++x) {
          const MagickPixel& got = dump[size_t(y) * kPicWidth + x];
          const int dy = int(got.r) - int(frame_.planeY[y * frame_.stride + x]);
          // Odd sizes: the last column and row reuse the frame's last chroma sample.
          const uint32_t chromaX = std::min<uint32_t>(x / cx, ChromaPlaneWidth(frame_.format) - 1);
          // Row 22 would ask for chroma row 11 in 4:2:0, but 23 picture rows have only chroma rows
          // 0 to 10.
          const uint32_t chromaY = std::min<uint32_t>(y / cy, ChromaPlaneRows(frame_.format) - 1);
          const uint64_t c = chromaY * frame_.chromaStride + chromaX;
          const int du = int(got.g) - int(frame_.planeU[c]);
          const int dv = int(got.b) - int(frame_.planeV[c]);
          lumaError += dy * dy;
          chromaError += du * du + dv * dv;
        }
      }
      EXPECT_GE(PicturePsnr(lumaError, dump.size()), 30.0);
      EXPECT_GE(PicturePsnr(chromaError, 2 * dump.size()), 30.0);
    }
    frame_.FreeBuffer();
  }
}

// Frames one pixel wide (or, in 4:2:0, one row high) have chroma planes without samples; their
// JPEG holds the luma at its size and neutral chroma, as djpeg and ImageMagick read it.
TEST_F(PictureSaveTest, JpegOfFramesWithoutChromaSamplesHoldsTheirLuma) {
  struct Case {
    uint32_t width, height;
    int sampling;
    uint32_t bits;
  };
  // Halving rounds down, so 1 x 6 has chroma planes 0 samples wide, and 5 x 1 in 4:2:0 has two
  // samples across but no rows.
  const Case cases[] = {{1, 6, 0, 8}, {1, 6, 1, 8}, {1, 1, 0, 8},  {1, 1, 1, 8},
                        {5, 1, 0, 8}, {1, 5, 0, 12}, {1, 4, 1, 12}, {3, 1, 0, 12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " sampling " + std::to_string(c.sampling) +
                 ", " + std::to_string(c.bits) + " bits");
    VideoFrameFormat format = SaveFormat(c.sampling, c.bits, 0, false);
    format.width = c.width;
    format.height = c.height;
    FillSaveFrame(&frame_, format);
    const std::string path = dir_.File("thin.jpg");
    // Made anew for each case, so the lines checked belong to this save alone.
    LogCapture log;
    ASSERT_EQ(SaveJpegFile(path.c_str(), &frame_, 95), 0);
    EXPECT_TRUE(log.Starting("5 FLSV").empty());
    int width = 0, height = 0;
    const std::vector<uint8_t> luma = DjpegLuma(path, &width, &height);
    ASSERT_EQ(width, int(c.width));
    ASSERT_EQ(height, int(c.height));
    const std::vector<MagickPixel> dump = MagickDump(path, 8, &width, &height, "-colorspace YCbCr");
    ASSERT_EQ(dump.size(), size_t(c.width) * c.height);
    for (uint32_t y = 0; y < c.height; ++y) {
      for (uint32_t x = 0; x < c.width; ++x) {
        // The JPEG holds 8 bits, so a 12-bit sample is compared by its top eight.
        const int want = int(FrameSample(frame_, frame_.planeY, frame_.stride, int(x), int(y)) >> (c.bits - 8));
        EXPECT_NEAR(int(luma[y * c.width + x]), want, 3) << x << "," << y;
        EXPECT_NEAR(int(dump[y * c.width + x].g), 128, 2) << x << "," << y;
        EXPECT_NEAR(int(dump[y * c.width + x].b), 128, 2) << x << "," << y;
      }
    }
    frame_.FreeBuffer();
  }
}

TEST_F(PictureSaveTest, SavingFailuresHaveTheirCodes) {
  FillSaveFrame(&frame_, SaveFormat(1, 8, 0, false));
  EXPECT_EQ(SavePictureFile(nullptr, &frame_, 0), -1);
  EXPECT_EQ(SavePictureFile("a.j", &frame_, 0), -2);
  // With 1 as the last argument the path must already exist; the calls around it pass 0, which
  // leaves that check out.
  EXPECT_EQ(SavePictureFile(dir_.File("new.png").c_str(), &frame_, 1), -2);  // not there yet
  EXPECT_EQ(SavePictureFile(dir_.File("nodot").c_str(), &frame_, 0), -3);
  EXPECT_EQ(SavePictureFile(dir_.File("p.gif").c_str(), &frame_, 0), -5);
  EXPECT_EQ(SaveJpegFile(dir_.File("missing/p.jpg").c_str(), &frame_, 90), -13);
  EXPECT_EQ(SavePngFile(dir_.File("missing/p.png").c_str(), &frame_), -13);
  // On Linux /dev/full can be opened but takes no data, so -14 is a failed write, while the
  // missing folder above fails when the file is created.
  EXPECT_EQ(SaveJpegFile("/dev/full", &frame_, 90), -14);
  EXPECT_EQ(SavePngFile("/dev/full", &frame_), -14);
  // Both JPEG names save; an existing writable file passes the access check and is replaced whole.
  for (const char* name : {"q.jpg", "q.jpeg"}) {
    const std::string path = dir_.File(name);
    ASSERT_TRUE(WriteWholeFile(path, "old"));
    EXPECT_EQ(SavePictureFile(path.c_str(), &frame_, 1), 0);
    // A JPEG starts with these two bytes, so finding them in place of the old text shows that the
    // file was written from its beginning.
    EXPECT_EQ(ReadWholeFile(path).substr(0, 2), "\xFF\xD8");
  }
}

}  // namespace
