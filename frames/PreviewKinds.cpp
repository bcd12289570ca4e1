/*
 * Builds three kinds of preview from bands of a planar source frame: a BMP in memory, a JPEG in
 * memory and a numbered series of TIFF files on disk. Init allocates for the size limits, and
 * Configure then checks the picture size and sets up what AddRows relies on, so it has to succeed
 * first. AddRows maps a band to its own picture rows and writes just those, which lets bands
 * arrive in parallel. Finish turns the collected rows into a file image or a stored file, and
 * Publish, run after it, hands the bytes over through readyData and readyLength; the TIFF kind
 * leaves that length at zero.
 */
#include "frames/PreviewKinds.h"

#include <fcntl.h>
#include <tiffio.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>

#include "appliance/ClockRequests.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemProcess.h"
#include "framework/xml/Profile.h"
#include "kernels/ColourMatrixKernels.h"
#include "kernels/PackedRgbKernels.h"
#include "kernels/SampleKernels.h"

namespace {

constexpr const char* kTag = "PRVW";
// The 14-byte file header plus the 40-byte info header; the pixels start right behind them.
constexpr uint32_t kBmpHeaderBytes = 54;
// Compared with the size limits, not with the picture: limits of exactly 512x288 still count as
// small.
constexpr uint32_t kSmallPictureArea = 512 * 288;
constexpr DWORD kSlowCompressMs = 16;
// The widest picture a kind builds (the full JPEG) plus room for kernels that write whole groups.
constexpr size_t kLineSamples = 2048 + 64;
// Y, Cb, Cr in full range: 128 is neutral chroma, so zero luma gives pure black.
constexpr uint8_t kJpegBlack[3] = {0, 128, 128};
// Full-range blue: luma is 0.114 x 255 = 29, Cb sits at its top, and Cr falls to 128 - 0.081 x 255
// = 107.
constexpr uint8_t kJpegBlue[3] = {29, 255, 107};

// One scaled line of samples of either depth, on the calling slice's stack.
struct alignas(32) PreviewLine {
  std::array<uint16_t, kLineSamples> samples;
  void* data() { return samples.data(); }
  // The same memory seen as bytes: an 8-bit line fills the front half, so one buffer serves both
  // depths.
  uint8_t* bytes() { return reinterpret_cast<uint8_t*>(samples.data()); }
  uint16_t* words() { return samples.data(); }
};

// Where a band sits and which of its rows a picture row takes.
struct BandRows {
  uint32_t sourceHeight;  // H: the source height, both eyes
  uint32_t pictureHeight;
  // A 16.16 fixed-point ratio: 1080 source rows for 288 picture rows give 245760, which is 3.75
  // source rows per picture row.
  uint32_t step;          // (H << 16) / picture height
  uint32_t bandHeight;

  // Band row of output row i (counted from the band's first output row), within the band.
  uint32_t Row(uint32_t i) const {
    const uint32_t r = uint32_t((uint64_t(i) * step) >> 16);
    // The clamp matters when the JPEG rounds a band's start down to an even row. With 1080 rows to
    // 288, source rows 112 to 127 feed picture rows 28 to 33; the sixth of these asks for band row
    // 18 and gets row 15, the last one the band has.
    return bandHeight == 0 ? 0 : std::min(r, bandHeight - 1);
  }
};

// The step comes from the whole source height, not the band's, so that all bands of a picture are
// scaled by the same ratio. A picture height of zero gives step 0 instead of a division by zero.
BandRows MeasureBand(const VideoFrameFormat& source, uint32_t pictureHeight, const CVideoFrameView& band) {
  BandRows rows;
  rows.sourceHeight = source.height;
  rows.pictureHeight = pictureHeight;
  rows.step = pictureHeight ? uint32_t((uint64_t(source.height) << 16) / pictureHeight) : 0;
  rows.bandHeight = band.format.height;
  return rows;
}

// The band's first row in the source: its row in the parent plus the eye's offset.
int64_t BandRow0(const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) {
  // Offset and parent size carry rows in their upper 32 bits. An offset of 64 rows in a parent of
  // 1080 gives row 64 for the first eye and 1144 for the second, which lies below the first in the
  // source.
  const int64_t eye = band.format.mode3d == 1 ? 1 : 0;
  return int64_t(offset >> 32) + eye * int64_t(parentSize >> 32);
}

// A band the kind was configured for: same width, depth, model and sampling, planes present.
bool BandMatches(const VideoFrameFormat& source, const CVideoFrameView& band) {
  // The height is left out on purpose: a band normally covers just part of the source's rows.
  return band.format.width == source.width && band.format.bits == source.bits &&
         band.format.model == source.model && band.format.sampling == source.sampling && band.planeY &&
         band.planeU && band.planeV;
}

// Strides count bytes at either depth, so the row is found on a byte pointer before any cast to
// 16-bit words.
const uint8_t* LumaRow(const CVideoFrameView& band, uint32_t row) { return band.planeY + uint64_t(row) * band.stride; }

const uint8_t* ChromaRow(const uint8_t* plane, const CVideoFrameView& band, uint32_t row) {
  // With half-height chroma two luma rows share one chroma row: rows 6 and 7 both read chroma row
  // 3.
  const uint32_t chromaRow = ChromaHalfHeight(band.format.sampling) ? row / 2 : row;
  return plane + uint64_t(chromaRow) * band.chromaStride;
}

// Stores the low byte first whatever the host's byte order or the pointer's alignment. Bits above
// 16 are dropped, which PutLE32 relies on for its lower half.
void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

void PutLE32(uint8_t* p, uint32_t v) {
  PutLE16(p, v);
  PutLE16(p + 2, v >> 16);
}

unsigned MatrixRowFor(const VideoFrameFormat& source) { return source.colorimetry == 7 ? kXyzMatrixRow : 0; }

}  // namespace

// ---- BMP.

int SPrevBmp::Init() {
  try {
    readyData = std::make_shared<PreviewPicture>(BufferBytes());
    backBuffer = std::make_shared<PreviewPicture>(BufferBytes());
  } catch (const std::bad_alloc&) {
    // Either allocation may be the one that failed; dropping both leaves no half-initialized pair
    // behind.
    readyData = nullptr;
    backBuffer = nullptr;
    return 0;
  }
  backLength = 0;
  readyLength = 0;
  return 1;
}

int SPrevBmp::Configure() {
  backLength = 0;
  // The back buffer is missing when Publish could not replace one still in use; this is where
  // building becomes possible again.
  if (!backBuffer) {
    try {
      backBuffer = std::make_shared<PreviewPicture>(BufferBytes());
    } catch (const std::bad_alloc&) {
      return 0;
    }
  }
  const int bits = int(source.bits);
  // Chroma is scaled to the full picture width as well, since each BMP pixel needs its own colour:
  // a 960-sample chroma line and a 1920-sample luma line both end at the same width.
  const bool scalers = lumaScaler.Init(int(source.width), int(width), bits) &&
                       chromaScaler.Init(int(ChromaPlaneWidth(source)), int(width), bits);
  // The buffers are sized from the limits, so a larger picture would be written past their end.
  if (width > limitWidth || height > limitHeight) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "BMP error: W: %i > %i || H %i > %i", int(width), int(limitWidth),
             int(height), int(limitHeight));
    return 0;
  }
  if (!scalers || width == 0 || height == 0) return 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "BMP Initialized to %ux%u input %ux%u %s %ibits", width, height, source.width,
           source.height, ColorSamplingName(source.sampling), bits);
  return 1;
}

// Touches the pixels alone; Finish writes the header. The back buffer must exist, which a
// successful Configure ensures.
void SPrevBmp::ClearBlack() {
  std::fill_n(backBuffer->bytes.data() + kBmpHeaderBytes, size_t(width) * height * 3, uint8_t(0));
}

void SPrevBmp::FillBlue() {
  uint8_t* pixels = backBuffer->bytes.data() + kBmpHeaderBytes;
  const size_t bytes = size_t(width) * height * 3;
  std::fill_n(pixels, bytes, uint8_t(0));
  // Pixels are stored blue, green, red, so the first byte of each group of three is the blue one.
  for (size_t i = 0; i < bytes; i += 3) pixels[i] = 255;
}

int SPrevBmp::AddRows(unsigned, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) {
  if (!BandMatches(source, band) || height == 0) return 0;
  const BandRows rows = MeasureBand(source, height, band);
  const int64_t H = source.height;
  // Clamping keeps a band that lies outside the source from writing: its start and end then map to
  // the same picture row and the loop does not run.
  const int64_t row0 = std::clamp<int64_t>(BandRow0(band, parentSize, offset), 0, H);
  const int64_t rowEnd = std::min<int64_t>(row0 + band.format.height, H);
  // Both ends are rounded down by the same formula, so adjoining bands meet without gap or
  // overlap. From 1080 rows to 288, source rows 0 to 63 give picture rows 0 to 16 and rows 64 to
  // 127 give 17 to 33.
  const uint32_t first = uint32_t(uint64_t(row0) * height / uint64_t(H));
  const uint32_t last = uint32_t(uint64_t(rowEnd) * height / uint64_t(H));
  const bool wide = source.bits > 8;
  const bool rgb = source.model == 1;
  const int w = int(width);
  const int sourceWidth = int(source.width);
  const int chromaWidth = int(ChromaPlaneWidth(source));
  uint8_t* pixels = backBuffer->bytes.data() + kBmpHeaderBytes;
  PreviewLine lines[3];
  PreviewLine rgbLines[3];
  for (uint32_t i = 0; first + i < last; ++i) {
    const uint32_t r = rows.Row(i);
    lumaScaler.ScaleLine(LumaRow(band, r), sourceWidth, lines[0].data(), w);
    chromaScaler.ScaleLine(ChromaRow(band.planeU, band, r), chromaWidth, lines[1].data(), w);
    chromaScaler.ScaleLine(ChromaRow(band.planeV, band, r), chromaWidth, lines[2].data(), w);
    // A BMP stores its bottom row first, so picture row 0 goes to the end of the pixel area.
    uint8_t* out = pixels + size_t(height - 1 - (first + i)) * width * 3;
    // RGB needs no colour conversion: the lines, in plane order green, blue, red, are interleaved
    // directly, and at 12 bits the same kernel also narrows them to bytes.
    if (rgb && wide) {
      Planar12ToBgr24(out, lines[0].words(), lines[1].words(), lines[2].words(), w);
      continue;
    }
    if (rgb) {
      PlanarToBgr24(out, lines[0].bytes(), lines[1].bytes(), lines[2].bytes(), w);
      continue;
    }
    // Both depths convert to three 8-bit lines here, so that one interleaving call below serves
    // them both.
    if (wide) {
      YCbCrToRgb444Row12To8(lines[0].words(), lines[1].words(), lines[2].words(), w, rgbLines[0].bytes(),
                            rgbLines[1].bytes(), rgbLines[2].bytes(), 0);
    } else {
      YCbCrToRgb444Row8(lines[0].bytes(), lines[1].bytes(), lines[2].bytes(), w, rgbLines[0].bytes(),
                        rgbLines[1].bytes(), rgbLines[2].bytes(), 0);
    }
    PlanarToBgr24(out, rgbLines[0].bytes(), rgbLines[1].bytes(), rgbLines[2].bytes(), w);
  }
  return 1;
}

int SPrevBmp::Finish() {
  uint8_t* h = backBuffer->bytes.data();
  const uint32_t pixelBytes = width * height * 3;
  // The fields not set below must read zero: the reserved words, the compression type (none) and
  // the palette counts.
  std::fill_n(h, kBmpHeaderBytes, uint8_t(0));
  h[0] = 'B';
  h[1] = 'M';
  // The size of the whole file: 512x288 has 442368 pixel bytes, so 442422 is stored here.
  PutLE32(h + 2, kBmpHeaderBytes + pixelBytes);
  PutLE32(h + 10, kBmpHeaderBytes);
  PutLE32(h + 14, 40);
  PutLE32(h + 18, width);
  // A positive height declares the rows bottom-up, matching the order AddRows stores them in.
  PutLE32(h + 22, height);
  PutLE16(h + 26, 1);
  PutLE16(h + 28, 24);
  PutLE32(h + 34, pixelBytes);
  backLength = kBmpHeaderBytes + pixelBytes;
  return 1;
}

void SPrevBmp::Publish() {
  // Swaps pointers, not pixels. The back buffer now holds the picture published before, whose
  // bytes a client may still be reading.
  std::swap(readyData, backBuffer);
  readyLength = int(backLength);
  // The picture published before may still be on its way to a client: build the next elsewhere.
  if (!backBuffer->Unread()) {
    try {
      backBuffer = std::make_shared<PreviewPicture>(BufferBytes());
    } catch (const std::bad_alloc&) {
      backBuffer = nullptr;  // nothing to build into: Configure tries again
      configured.store(0);
    }
  }
}

// ---- JPEG.

SPrevJpeg::~SPrevJpeg() {
  // TurboJPEG allocated this buffer during compression, so its own function has to free it.
  if (jpegBuffer) tjFree(jpegBuffer);
  if (compressor) tjDestroy(compressor);
  frame.FreeBuffer();
}

// The value is atomic and read once per compression, so a change takes effect with the next
// Finish. Configure replaces it with the profile's setting.
void SPrevJpeg::SetQuality(int q) { quality.store(q < 1 ? 1 : q > 100 ? 100 : q); }

int SPrevJpeg::Init() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "JPEG Init %ux%u", limitWidth, limitHeight);
  VideoFrameFormat format;
  format.width = limitWidth;
  format.height = limitHeight;
  format.sampling = 0;
  format.bits = 8;
  format.model = 0;
  format.range = 0;
  format.transfer = 0;
  quality.store(70);
  compressor = tjInitCompress();
  frame.AllocPlanar(format, true);
  // Both the planes and the compressor are required; if one is missing, the destructor releases
  // the other.
  return frame.planeY && compressor ? 1 : 0;
}

int SPrevJpeg::Configure() {
  const bool full = uint64_t(limitWidth) * limitHeight > kSmallPictureArea;
  SetQuality(full ? g_ProfSect.GetInt("JpegFullQ", 80) : g_ProfSect.GetInt("JpegSmallQ", 70));
  // Rounds down, so 1000 becomes 992 with 496 chroma samples; a width below 16 becomes 0 and is
  // refused further down.
  width &= ~15u;
  height &= ~1u;  // rows go in pairs: an odd last row would stay unwritten
  if (width > limitWidth || height > limitHeight) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "JPEG error: W: %i > %i || H %i > %i", int(width), int(limitWidth),
             int(height), int(limitHeight));
    return 0;
  }
  const int bits = int(source.bits);
  const bool rgb = source.model == 1;
  // For RGB all three lines must come out at full width, because the conversion kernel takes them
  // together and produces the half-width chroma itself. YCbCr chroma is scaled straight to half
  // width.
  if (width == 0 || height == 0 || !lumaScaler.Init(int(source.width), int(width), bits) ||
      !chromaScaler.Init(int(ChromaPlaneWidth(source)), int(rgb ? width : width / 2), bits)) {
    return 0;
  }
  // Starts from the frame's present format, so depth, sampling and range stay as Init chose them
  // and just the size changes.
  VideoFrameFormat format = frame.format;
  format.width = width;
  format.height = height;
  if (!frame.Realloc(format, false)) return 0;
  if (!compressor) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "JPEG preview disabled");
    return 0;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "JPEG %s Initialized to %ux%u input %ux%u %s %ibits", full ? "Full" : "Small",
           width, height, source.width, source.height, ColorSamplingName(source.sampling), bits);
  return 1;
}

void SPrevJpeg::FillPlanes(uint8_t luma, uint8_t cb, uint8_t cr) {
  if (!frame.planeY) return;
  // Fills whole strides, including any bytes beyond the picture width.
  std::fill_n(frame.planeY, size_t(frame.stride * frame.format.height), luma);
  const size_t chroma = size_t(frame.chromaStride * ChromaPlaneRows(frame.format));
  std::fill_n(frame.planeU, chroma, cb);
  std::fill_n(frame.planeV, chroma, cr);
}

void SPrevJpeg::ClearBlack() { FillPlanes(kJpegBlack[0], kJpegBlack[1], kJpegBlack[2]); }
void SPrevJpeg::FillBlue() { FillPlanes(kJpegBlue[0], kJpegBlue[1], kJpegBlue[2]); }

int SPrevJpeg::AddRows(unsigned, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) {
  if (!BandMatches(source, band) || height == 0 || source.height == 0) return 0;
  const BandRows rows = MeasureBand(source, height, band);
  const int64_t H = source.height;
  const int64_t row0 = BandRow0(band, parentSize, offset);
  // A band outside the source counts as handled, unlike one of the wrong format, which returns 0
  // above.
  if (row0 < 0 || row0 >= H) return 1;
  // Two luma rows share one chroma row, so bands are cut at even picture rows; otherwise two
  // slices could write the same chroma row. Start and end are rounded alike, so adjoining bands
  // still meet.
  const int64_t first = (row0 * height / H) & ~int64_t(1);
  const int64_t end = std::min<int64_t>(((row0 + band.format.height) * height / H) & ~int64_t(1), height);
  const int64_t count = end - first;
  // A thin band can fall between two pairs: from 1080 rows to 288, source rows 8 to 11 start and
  // end at picture row 2 and yield nothing.
  if (count <= 0) return 1;
  const bool wide = source.bits > 8;
  const bool rgb = source.model == 1;
  const int w = int(width);
  const int cw = int(width / 2);
  const int sourceWidth = int(source.width);
  const int chromaWidth = int(ChromaPlaneWidth(source));
  const unsigned matrix = MatrixRowFor(source);
  PreviewLine lines[3];
  for (int64_t k = 0; 2 * k < count; ++k) {
    const uint64_t m = uint64_t(first + 2 * k);
    const uint32_t r1 = rows.Row(uint32_t(2 * k));
    const uint32_t r2 = rows.Row(uint32_t(2 * k + 1));
    uint8_t* lumaOut[2] = {frame.planeY + m * frame.stride, frame.planeY + (m + 1) * frame.stride};
    uint8_t* uOut = frame.planeU + (m / 2) * frame.chromaStride;
    uint8_t* vOut = frame.planeV + (m / 2) * frame.chromaStride;
    if (rgb) {
      const uint32_t pair[2] = {r1, r2};
      for (int j = 0; j < 2; ++j) {
        lumaScaler.ScaleLine(LumaRow(band, pair[j]), sourceWidth, lines[0].data(), w);
        chromaScaler.ScaleLine(ChromaRow(band.planeU, band, pair[j]), chromaWidth, lines[1].data(), w);
        chromaScaler.ScaleLine(ChromaRow(band.planeV, band, pair[j]), chromaWidth, lines[2].data(), w);
        // The pair has one chroma row, so chroma is taken from its first source row and the second
        // contributes luma alone.
        uint8_t* u = j == 0 ? uOut : nullptr;
        uint8_t* v = j == 0 ? vOut : nullptr;
        if (wide) {
          RgbToYCbCr422Row12To8(lines[0].words(), lines[1].words(), lines[2].words(), w, lumaOut[j], u, v, matrix);
        } else {
          RgbToYCbCr422Row8(lines[0].bytes(), lines[1].bytes(), lines[2].bytes(), w, lumaOut[j], u, v, matrix);
        }
      }
      continue;
    }
    // The first two entries are luma rows and the last two chroma; both chroma lines come from the
    // row picked for the first of the pair.
    const uint8_t* inputs[4] = {LumaRow(band, r1), LumaRow(band, r2), ChromaRow(band.planeU, band, r1),
                                ChromaRow(band.planeV, band, r1)};
    uint8_t* outputs[4] = {lumaOut[0], lumaOut[1], uOut, vOut};
    for (int j = 0; j < 4; ++j) {
      CScaleSimple& scaler = j < 2 ? lumaScaler : chromaScaler;
      const int in = j < 2 ? sourceWidth : chromaWidth;
      const int out = j < 2 ? w : cw;
      if (!wide) {
        scaler.ScaleLine(inputs[j], in, outputs[j], out);
      } else {
        // The frame holds bytes, so a 12-bit line is scaled into the scratch line first and then
        // narrowed; 8-bit lines go straight into the frame.
        scaler.ScaleLine(inputs[j], in, lines[0].data(), out);
        WordsTo8Bit(outputs[j], lines[0].words(), out);
      }
    }
  }
  return 1;
}

int SPrevJpeg::Finish() {
  const DWORD t0 = timeGetTime();
  // Cleared first, so that after a failed compression Publish finds no result and leaves the
  // earlier picture in place.
  resultData = nullptr;
  resultSize = 0;
  if (compressor) {
    const unsigned char* planes[3] = {frame.planeY, frame.planeU, frame.planeV};
    // With null strides TurboJPEG takes each plane as packed at its own width: at width 992 luma
    // rows must lie 992 bytes apart and chroma rows 496. The output buffer is kept between
    // pictures, and TurboJPEG may reallocate it when a picture needs more room.
    if (tjCompressFromYUVPlanes(compressor, planes, int(width), nullptr, int(height), TJSAMP_420, &jpegBuffer,
                                &jpegSize, quality.load(), 0) != 0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "JPEG error: %s", tjGetErrorStr2(compressor));
    } else {
      resultData = jpegBuffer;
      resultSize = jpegSize;
    }
  }
  // The unsigned difference stays right when the millisecond counter wraps between the two
  // readings.
  if (timeGetTime() - t0 > kSlowCompressMs) CpuRequestMoreSpeed("JPEG compress");
  return resultData && resultSize ? 1 : 0;
}

void SPrevJpeg::Publish() {
  if (!resultData || resultSize == 0) return;
  try {
    // The published picture is reused unless a sender still holds it.
    if (!readyData || !readyData->Unread()) readyData = std::make_shared<PreviewPicture>();
    // A copy is needed because the result points into the compressor's buffer, which the next
    // Finish overwrites.
    readyData->bytes.assign(resultData, resultData + resultSize);
    readyLength = int(resultSize);
  } catch (const std::bad_alloc&) {
    readyData = nullptr;
    readyLength = 0;
  }
}

// ---- TIFF grab.

SPrevTiff::SPrevTiff(const char* grabPrefix, int start, int count)
    : SPrev("TIFF"), prefix(grabPrefix ? grabPrefix : ""), grabStart(start), grabCount(count) {}

int SPrevTiff::Init() {
  readyData = nullptr;
  readyLength = 0;
  // Without a file prefix or a picture to grab, this kind refuses to start and allocates no
  // planes.
  if (prefix.empty() || grabCount <= 0) return 0;
  const size_t samples = size_t(limitWidth) * limitHeight + 256;
  try {
    planeR.assign(samples, 0);
    planeG.assign(samples, 0);
    planeB.assign(samples, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int SPrevTiff::Configure() {
  if (prefix.empty() || grabCount <= 0) return 0;
  const size_t slash = prefix.rfind('/');
  // The directory is what precedes the last slash: "/data/grab" gives "/data", "/grab" gives "/",
  // and a bare "grab" the current directory.
  const std::string directory = slash == std::string::npos ? "./" : slash == 0 ? "/" : prefix.substr(0, slash);
  const int access = GetAccessTo(directory.c_str());
  const bool exists = access != 0;
  const bool writable = (access & 4) != 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "TIFF Grab path: %s - %s", directory.c_str(),
           !exists ? "not exist" : !writable ? "read only" : "OK");
  if (!exists || !writable) return 0;
  // Only RGB 4:4:4 pictures of the grab's own size, both eyes within the planes, are written.
  const bool rgb444 = source.model == 1 && source.sampling == 2 && (source.bits == 8 || source.bits == 12);
  // With mode3d at 1 the source holds two eyes, so a 1080-row picture needs a source of 2160 rows.
  const bool ownSize = width == source.width && height * uint32_t(source.mode3d + 1) == source.height;
  if (!rgb444 || !ownSize || uint64_t(source.width) * source.height > uint64_t(limitWidth) * limitHeight) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF Grab takes RGB 4:4:4 up to %ux%u, not %ux%u %s %s %ibits",
             limitWidth, limitHeight, source.width, source.height, ColorModelName(source.model),
             ColorSamplingName(source.sampling), int(source.bits));
    return 0;
  }
  return 1;
}

void SPrevTiff::ClearBlack() {
  const size_t n = size_t(width) * height;
  std::fill_n(planeR.data(), n, uint16_t(0));
  std::fill_n(planeG.data(), n, uint16_t(0));
  std::fill_n(planeB.data(), n, uint16_t(0));
  // Marks the planes as a fill, which makes Finish drop them instead of writing a file; the next
  // accepted band takes the mark away.
  cleared = 1;
}

void SPrevTiff::FillBlue() {
  const size_t n = size_t(width) * height;
  std::fill_n(planeR.data(), n, uint16_t(0));
  std::fill_n(planeG.data(), n, uint16_t(0));
  std::fill_n(planeB.data(), n, uint16_t(0xFFFF));
  cleared = 1;
}

int SPrevTiff::AddRows(unsigned, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) {
  // A band of another format is skipped but reported as handled, and leaves the fill mark as it
  // was.
  if (band.format.model != 1 || band.format.sampling != 2) return 1;
  if (!BandMatches(source, band)) return 1;
  const int64_t H = source.height;
  const int64_t row0 = std::clamp<int64_t>(BandRow0(band, parentSize, offset), 0, H);
  // H covers both eyes, so a second eye's rows land below the first's in the planes. WriteFile
  // stores just the first height rows, which is the first eye.
  const int64_t rows = std::min<int64_t>(band.format.height, H - row0);
  cleared = 0;
  const int n = int(source.width);
  // Whole groups of 8 through the kernels, the rest here: nothing is written past a band's rows,
  // which another slice may be writing.
  const int grouped = n & ~7;
  const uint8_t* planes[3] = {band.planeY, band.planeU, band.planeV};
  // Listed in the order of the source planes, green, blue, red, so that each lands in the plane of
  // its own colour.
  uint16_t* targets[3] = {planeG.data(), planeB.data(), planeR.data()};
  for (int p = 0; p < 3; ++p) {
    const uint64_t stride = p == 0 ? band.stride : band.chromaStride;
    for (int64_t y = 0; y < rows; ++y) {
      uint16_t* out = targets[p] + size_t(row0 + y) * size_t(n);
      const uint8_t* in = planes[p] + uint64_t(y) * stride;
      if (source.bits > 8) {
        const uint16_t* words = reinterpret_cast<const uint16_t*>(in);
        if (grouped) WordsShiftUp4(out, words, grouped);
        // Moves 12-bit samples to the top of 16 bits: 0xFFF becomes 0xFFF0. The 8-bit branch does
        // likewise, 0xAB becoming 0xAB00.
        for (int x = grouped; x < n; ++x) out[x] = uint16_t(words[x] << 4);
      } else {
        if (grouped) BytesToWordsHigh(out, in, grouped);
        for (int x = grouped; x < n; ++x) out[x] = uint16_t(in[x] << 8);
      }
    }
  }
  return 1;
}

// Forgets which slices have arrived and that the picture was ready, without changing whether
// another is collected.
void SPrevTiff::DropPicture() {
  sliceMask.store(0);
  ready.store(0);
}

bool SPrevTiff::WriteFile(const std::string& path) {
  // Written beside its place and renamed into it once flushed: a kill leaves no half file.
  const std::string partial = path + ".part";
  TIFF* tif = TIFFOpen(partial.c_str(), "w");
  if (!tif) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: Cannot open file for output.", path.c_str());
    return false;
  }
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_FILLORDER, FILLORDER_LSB2MSB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, std::min<uint32_t>(height, TIFFDefaultStripSize(tif, 0)));
  bool complete = true;
  uint16_t* planes[3] = {planeR.data(), planeG.data(), planeB.data()};
  // Each colour plane is written whole before the next, with rows in order, as compressed strips
  // are built sequentially. A failed row ends its plane, and the file is then discarded below.
  for (uint16_t sample = 0; sample < 3; ++sample) {
    for (uint32_t row = 0; row < height; ++row) {
      if (TIFFWriteScanline(tif, planes[sample] + size_t(row) * width, row, sample) < 0) {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: scanline %u: Write error.", path.c_str(), row);
        complete = false;
        break;
      }
    }
  }
  // Closing writes out the remaining strip and the directory, so it has to come before the flush
  // to disk.
  TIFFClose(tif);
  const int fd = open(partial.c_str(), O_RDONLY | O_CLOEXEC);
  complete = fd >= 0 && fsync(fd) == 0 && complete;
  if (fd >= 0) close(fd);
  // The rename replaces an older file of that name in one step; if anything failed, the partial
  // file is removed instead.
  if (complete && rename(partial.c_str(), path.c_str()) == 0) return true;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "%s: not stored", path.c_str());
  unlink(partial.c_str());
  return false;
}

int SPrevTiff::Finish() {
  if (cleared) {
    // A fill is not counted, so collecting goes on and the numbering of the series is unaffected.
    collecting.store(1);
    DropPicture();
    return 0;
  }
  const int n = pictureCount;
  pictureCount = n + 1;
  // Asks for another picture as long as the series is incomplete. With start 5 and count 3,
  // pictures 0 to 4 are counted and dropped, 5 to 7 are written, and after 7 no more are
  // requested.
  if (n + 1 < grabStart + grabCount) collecting.store(1);
  if (n < grabStart || n >= grabStart + grabCount) {
    DropPicture();
    return 0;
  }
  // Numbers have three digits, so 42 gives "042.tif", and the 1001st picture of a series takes the
  // name of the first again. A failed write still uses up its number.
  const int k = (n - grabStart) % 1000;
  char digits[16];
  std::snprintf(digits, sizeof(digits), "%i%i%i.tif", k / 100, k % 100 / 10, k % 10);
  const std::string path = prefix + digits;
  LogPrint(LOG_INFO, LogTimer(), kTag, "New file: %s", path.c_str());
  if (!WriteFile(path)) {
    DropPicture();
    return 0;
  }
  return 1;
}

// The product is the file on disk, so there are no bytes to offer to clients.
void SPrevTiff::Publish() { readyLength = 0; }
