// The TIFF (libtiff), PNG (lodepng) and BMP readers.

#include <lodepng.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <vector>

#include "framework/Logger.h"
#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"
#include "kernels/PackedRgbKernels.h"
#include "kernels/RgbRowKernels.h"
#include "kernels/SampleKernels.h"

namespace {

constexpr const char* kTag = "FLLD";

// The largest scanline the TIFF reader buffers.
constexpr tmsize_t kTiffLineBytes = 65536;
// What libtiff may allocate at once: a strip or tile of the largest picture.
constexpr tmsize_t kTiffMaxAlloc = tmsize_t(kPictureMaxWidth) * kPictureMaxHeight * 8;

// The readers call this before they allocate from a claimed size. The 64-bit parameters let the
// BMP reader pass a row count of 2^31 uncut; zero in either direction is refused.
bool SizeAllowed(uint64_t width, uint64_t height) {
  return width > 0 && height > 0 && width <= kPictureMaxWidth && height <= kPictureMaxHeight;
}

// An RGB 4:4:4 frame of the size and depth; every field not named 0.
VideoFrameFormat RgbFormat(uint32_t width, uint32_t height, uint32_t bits, int colorimetry, bool alpha) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = 2;
  format.bits = bits;
  format.model = 1;
  format.colorimetry = colorimetry;
  format.alpha = alpha ? 1 : 0;
  format.range = 0;
  format.transfer = 0;
  return format;
}

uint8_t* Row(uint8_t* plane, uint64_t stride, uint32_t row) { return plane + uint64_t(row) * stride; }
uint16_t* WordRow(uint8_t* plane, uint64_t stride, uint32_t row) {
  return reinterpret_cast<uint16_t*>(Row(plane, stride, row));
}

// ---- TIFF.

int LogTiffMessage(TIFF*, void*, const char* module, const char* format, va_list args) {
  // Longer messages are cut at 511 characters. The return value 1 tells libtiff that the message
  // is dealt with, so its global handler is not called as well.
  char text[512];
  vsnprintf(text, sizeof(text), format, args);
  LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF %s: %s", module ? module : "", text);
  return 1;
}

int IgnoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct TiffOptions {
  TiffOptions() : options(TIFFOpenOptionsAlloc()) {
    if (!options) return;
    // The limit is 8192 x 4320 x 8 = 283115520 bytes; a larger single request, such as a damaged
    // strip size can cause, fails inside libtiff instead of reaching the allocator.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options, kTiffMaxAlloc);
    TIFFOpenOptionsSetErrorHandlerExtR(options, LogTiffMessage, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreTiffWarning, nullptr);
  }
  ~TiffOptions() {
    if (options) TIFFOpenOptionsFree(options);
  }
  TIFFOpenOptions* options;
};

// TIFFClose also ends a TIFF opened on memory; there it calls TiffMemoryClose, which leaves the
// buffer to its owner.
struct TiffCloser {
  void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// A TIFF held in memory, read through libtiff's client procedures.
struct TiffMemory {
  const uint8_t* data;
  toff_t size;
  toff_t position;
};

tmsize_t TiffMemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
  TiffMemory* memory = static_cast<TiffMemory*>(handle);
  // A seek may have gone past the end, so this test keeps the subtraction below from wrapping. A
  // read across the end is cut: at position 90 of 100, a request for 64 bytes gives 10.
  if (size <= 0 || memory->position >= memory->size) return 0;
  const toff_t n = std::min<toff_t>(toff_t(size), memory->size - memory->position);
  memcpy(buffer, memory->data + memory->position, n);
  memory->position += n;
  return tmsize_t(n);
}

tmsize_t TiffMemoryWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t TiffMemorySeek(thandle_t handle, toff_t offset, int whence) {
  TiffMemory* memory = static_cast<TiffMemory*>(handle);
  toff_t base = 0;
  if (whence == SEEK_CUR) base = memory->position;
  if (whence == SEEK_END) base = memory->size;
  // Offsets are unsigned: a "negative" one wraps, and a result past 2^63 is refused.
  const toff_t target = base + offset;
  // A refused seek leaves the position as it was. From position 100 an offset of 2^64 - 20 wraps
  // to 80 and is taken; from 0 it stays near 2^64 and gives -1.
  if (target > (toff_t(1) << 62)) return toff_t(-1);
  memory->position = target;
  return target;
}

int TiffMemoryClose(thandle_t) { return 0; }
toff_t TiffMemorySize(thandle_t handle) { return static_cast<TiffMemory*>(handle)->size; }
// The result 0 means that there is no mapping, which sends libtiff to the read procedure.
int TiffMemoryMap(thandle_t, void**, toff_t*) { return 0; }
void TiffMemoryUnmap(thandle_t, void*, toff_t) {}

// The fields the reader uses.
struct TiffFields {
  // These values stand when a tag is absent. A width or height of 0 then fails SizeAllowed, and
  // photometric 0 is neither RGB nor YCbCr, so TiffSupported refuses such a file.
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t bits = 1;
  uint16_t samples = 1;
  uint16_t planar = PLANARCONFIG_CONTIG;
  uint16_t photometric = 0;
};

TiffFields ReadTiffFields(TIFF* tiff) {
  TiffFields fields;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &fields.width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &fields.height);
  // The Defaulted calls fill in the standard's value for an absent tag. libtiff writes through
  // untyped arguments, so each field must keep the integer width of its tag: 32 bits for the two
  // sizes, 16 for the rest.
  TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &fields.bits);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &fields.samples);
  TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &fields.planar);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &fields.photometric);
  return fields;
}

// Every check that fails is logged; true when all pass.
bool TiffSupported(TIFF* tiff, const TiffFields& fields) {
  bool supported = true;
  // ReadTiffScanlines relies on the line limit, as its buffer is made for 65536 bytes. The widest
  // accepted RGB row, 8192 pixels of 16 bits, needs 49152.
  if (!SizeAllowed(fields.width, fields.height) || TIFFScanlineSize(tiff) > kTiffLineBytes) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF file has too big size %ux%u", fields.width, fields.height);
    supported = false;
  }
  if (fields.planar != PLANARCONFIG_CONTIG && fields.planar != PLANARCONFIG_SEPARATE) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF file has usupported storage format #%u", fields.planar);
    supported = false;
  }
  if (fields.samples != 3) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF file has usupported num of planes #%u", fields.samples);
    supported = false;
  }
  const bool ycbcr = fields.photometric == PHOTOMETRIC_YCBCR;
  // 16 bits are taken for RGB only, since YCbCr files go through the 8-bit RGBA reader.
  if ((fields.bits != 8 && (fields.bits != 16 || ycbcr))) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF file with BitWide %u unsupported yet", fields.bits);
    supported = false;
  }
  if (fields.photometric != PHOTOMETRIC_RGB && !ycbcr) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF file with photometric %u unsupported", fields.photometric);
    supported = false;
  }
  return supported;
}

// YCbCr files: libtiff's RGBA reader gives top-down RGBA rows.
bool ReadTiffRgba(TIFF* tiff, const TiffFields& fields, CVideoFrame* frame) {
  std::vector<uint32_t> raster;
  raster.resize(size_t(fields.width) * fields.height);
  // The orientation argument asks for row 0 at the top, where plain TIFFReadRGBAImage would give
  // the bottom row first. The last argument, 0, lets libtiff carry on past data it cannot decode.
  if (!TIFFReadRGBAImageOriented(tiff, fields.width, fields.height, raster.data(), ORIENTATION_TOPLEFT, 0)) {
    return false;
  }
  for (uint32_t y = 0; y < fields.height; ++y) {
    UnpackRGBARow8(raster.data() + size_t(y) * fields.width, Row(frame->planeY, frame->stride, y),
                   Row(frame->planeU, frame->chromaStride, y), Row(frame->planeV, frame->chromaStride, y),
                   int(fields.width));
  }
  return true;
}

bool ReadTiffScanlines(TIFF* tiff, const TiffFields& fields, CVideoFrame* frame) {
  // The line buffers take the whole-groups-of-8 writes of the width kernels.
  std::vector<uint16_t> line(size_t(kTiffLineBytes) / 2 + 8);
  std::vector<uint16_t> narrowed(size_t(fields.width) + 8);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(line.data());
  const int width = int(fields.width);
  const bool wide = fields.bits == 16;
  const tmsize_t expected = tmsize_t(width) * (wide ? 2 : 1) * (fields.planar == PLANARCONFIG_CONTIG ? 3 : 1);
  // The rows are unpacked by width, not by what libtiff delivered, so a file whose own line size
  // differs is refused before the first row. For 1920 pixels of 16 bits, 11520 bytes are expected
  // interleaved and 3840 in separate planes.
  if (TIFFScanlineSize(tiff) != expected) return false;
  if (fields.planar == PLANARCONFIG_CONTIG) {
    for (uint32_t y = 0; y < fields.height; ++y) {
      // Rows are asked for in rising order, because a compressed strip is decoded from its start.
      if (TIFFReadScanline(tiff, bytes, y, 0) < 0) return false;
      // The file holds R, G, B: the unpackers' third-plane sample lands in the second argument.
      if (wide) {
        UnpackL48RRow16(bytes, WordRow(frame->planeY, frame->stride, y), WordRow(frame->planeU, frame->chromaStride, y),
                        WordRow(frame->planeV, frame->chromaStride, y), width);
      } else {
        // U and V are passed in the opposite order to the word unpacker's call; exchanging them
        // would swap red and blue.
        UnpackRgb24Row(bytes, Row(frame->planeY, frame->stride, y), Row(frame->planeV, frame->chromaStride, y),
                       Row(frame->planeU, frame->chromaStride, y), width);
      }
    }
    return true;
  }
  // Separate planes: R, G, B into the third, first and second plane.
  uint8_t* const planes[3] = {frame->planeV, frame->planeY, frame->planeU};
  const uint64_t strides[3] = {frame->chromaStride, frame->stride, frame->chromaStride};
  for (uint16_t sample = 0; sample < 3; ++sample) {
    for (uint32_t y = 0; y < fields.height; ++y) {
      if (TIFFReadScanline(tiff, bytes, y, sample) < 0) return false;
      if (wide) {
        // The kernel writes whole groups of 8, so up to 1008 samples for a width of 1001.
        // Narrowing into a buffer with spare room and then copying exactly width words keeps the
        // surplus out of the frame.
        Words16To12Bit(narrowed.data(), line.data(), width);
        CopyWords(WordRow(planes[sample], strides[sample], y), narrowed.data(), width);
      } else {
        CopyBytes(Row(planes[sample], strides[sample], y), bytes, width);
      }
    }
  }
  return true;
}

// Both TIFF entry points end here. The handle is owned right after the null test, so each later
// return closes the file. The checks come before Realloc, so an unsupported file leaves the frame
// as it was.
int ReadTiff(TIFF* opened, CVideoFrame* frame) {
  if (!opened) return -10;
  TiffHandle tiff(opened);
  const TiffFields fields = ReadTiffFields(tiff.get());
  if (!TiffSupported(tiff.get(), fields)) return -5;
  const bool ycbcr = fields.photometric == PHOTOMETRIC_YCBCR;
  // TiffSupported lets only 8 and 16 bits through, so the 12-bit frame is for 16-bit RGB. A failed
  // allocation gives -5 here, not the -11 of the PNG and BMP readers.
  if (!frame->Realloc(RgbFormat(fields.width, fields.height, fields.bits <= 8 || ycbcr ? 8 : 12, 0, false), false)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF load - insufficent memory for frame");
    return -5;
  }
  const bool read = ycbcr ? ReadTiffRgba(tiff.get(), fields, frame) : ReadTiffScanlines(tiff.get(), fields, frame);
  if (!read) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "TIFF file %ux%u could not be read", fields.width, fields.height);
    return -5;
  }
  return 0;
}

// ---- PNG.

struct PngState {
  PngState() { lodepng_state_init(&state); }
  ~PngState() { lodepng_state_cleanup(&state); }
  LodePNGState state;
};

int DecodePng(const uint8_t* data, size_t size, const char* name, CVideoFrame* frame) {
  PngState png;
  unsigned width = 0;
  unsigned height = 0;
  // Reads only the header, so the size is judged before any pixel is decoded.
  unsigned error = lodepng_inspect(&width, &height, &png.state, data, size);
  if (error == 0 && !SizeAllowed(width, height)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PNG file %s has too big size %ux%u", name, width, height);
    return -10;
  }
  unsigned char* pixels = nullptr;
  if (error == 0) {
    // lodepng converts the file's own colour type and depth to this one, so a grey or palette PNG
    // also arrives as 4 bytes a pixel.
    png.state.info_raw.colortype = LCT_RGBA;
    png.state.info_raw.bitdepth = 8;
    // The inflated data of the picture at its deepest (16-bit RGBA rows), with room for the filter
    // bytes of the interlaced passes: a stream that inflates to more is refused.
    png.state.decoder.zlibsettings.max_output_size = (size_t(width) * 8 + 8) * height + 1024;
    // For 1920 x 1080 the limit is 15368 x 1080 + 1024 = 16598464 bytes, while plain 16-bit RGBA
    // rows with their filter bytes take 15361 x 1080 = 16589880.
    error = lodepng_decode(&pixels, &width, &height, &png.state, data, size);
  }
  if (error != 0) {
    free(pixels);
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PNG file %s load error %s", name, lodepng_error_text(error));
    return -10;
  }
  // lodepng allocates with malloc, hence free and not delete.
  std::unique_ptr<unsigned char, decltype(&free)> owned(pixels, &free);
  if (!frame->Realloc(RgbFormat(width, height, 8, 0, true), false)) {
    frame->FreeBuffer();
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PNG file %s load - insufficient memory", name);
    return -11;
  }
  for (uint32_t y = 0; y < height; ++y) {
    RgbaToPlanar4(pixels + size_t(y) * width * 4, Row(frame->planeY, frame->stride, y),
                  Row(frame->planeU, frame->chromaStride, y), Row(frame->planeV, frame->chromaStride, y),
                  Row(frame->planeA, frame->stride, y), int(width));
  }
  return 0;
}

// ---- BMP.

uint32_t Le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
// Put together byte by byte, so neither the host's byte order nor the alignment of p matters.
uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

constexpr size_t kBmpFileHeader = 14;
constexpr size_t kBmpInfoHeader = 40;

int BmpFailed(const char* name) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Failed loading of BMP %s", name);
  return -11;
}

// The header, the size limit and the file's length are checked before pixel memory is taken, and
// the frame is touched only once the pixels have been read whole.
int ReadBmp(FILE* file, const char* name, CVideoFrame* frame) {
  uint8_t header[kBmpFileHeader + kBmpInfoHeader];
  // The rewind lets a stream arrive at any position, but it has to be seekable.
  if (fseeko(file, 0, SEEK_SET) != 0 || fread(header, 1, sizeof(header), file) != sizeof(header)) {
    return BmpFailed(name);
  }
  const uint8_t* info = header + kBmpFileHeader;
  const uint32_t offset = Le32(header + 10);
  const uint32_t infoSize = Le32(info);
  const int32_t width = int32_t(Le32(info + 4));
  const int32_t height = int32_t(Le32(info + 8));
  const uint16_t bitCount = Le16(info + 14);
  const uint32_t compression = Le32(info + 16);
  LogPrint(LOG_INFO, LogTimer(), kTag, "BMP resolution %dx%d %hib", width, height, short(bitCount));
  const bool topDown = height < 0;
  // Negated in 64 bits, because the lowest 32-bit height has no positive counterpart there; it
  // becomes 2147483648 rows, which SizeAllowed refuses.
  const uint64_t rows = topDown ? uint64_t(-int64_t(height)) : uint64_t(height);
  if (header[0] != 'B' || header[1] != 'M' || infoSize < kBmpInfoHeader || bitCount != 24 || compression != 0 ||
      width <= 0 || !SizeAllowed(uint64_t(width), rows)) {
    return BmpFailed(name);
  }
  // Stored rows are padded to a multiple of 4 bytes: a width of 5 gives (120 + 31) / 32 * 4 = 16
  // bytes for 15 bytes of pixels.
  const uint64_t rowBytes = (uint64_t(bitCount) * uint64_t(width) + 31) / 32 * 4;
  const uint64_t pixelBytes = rowBytes * rows;
  if (fseeko(file, 0, SEEK_END) != 0) return BmpFailed(name);
  const off_t fileSize = ftello(file);
  // The sum is made in 64 bits, so a large offset cannot wrap it. A short file that claims a large
  // picture ends here, before its pixel memory is allocated.
  if (fileSize < 0 || uint64_t(offset) + pixelBytes > uint64_t(fileSize)) return BmpFailed(name);
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[pixelBytes]);
  if (!pixels || fseeko(file, off_t(offset), SEEK_SET) != 0 || fread(pixels.get(), 1, pixelBytes, file) != pixelBytes) {
    return BmpFailed(name);
  }
  if (!frame->Realloc(RgbFormat(uint32_t(width), uint32_t(rows), 8, 1, false), false)) return BmpFailed(name);
  // Rows bottom-up as stored, or top-down walked from the last one.
  const uint8_t* first = topDown ? pixels.get() + (rows - 1) * rowBytes : pixels.get();
  const int stride = topDown ? -int(rowBytes) : int(rowBytes);
  Packed24ToPlanesBottomUp(first, width, int(rows), stride, frame->planeY, frame->planeU, frame->planeV, width,
                           int(rows));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Success");
  return 0;
}

}  // namespace

int LoadTiffFile(const char* path, CVideoFrame* frame) {
  TiffOptions options;
  return ReadTiff(TIFFOpenExt(path, "r", options.options), frame);
}

int ReadTiffMemory(const uint8_t* data, size_t size, CVideoFrame* frame) {
  TiffOptions options;
  // Lives on this function's stack, which is enough because ReadTiff closes the TIFF before it
  // returns.
  TiffMemory memory{data, toff_t(size), 0};
  // "m": no memory mapping; the buffer is read through the procedures.
  return ReadTiff(TIFFClientOpenExt("memory", "rm", &memory, TiffMemoryRead, TiffMemoryWrite, TiffMemorySeek,
                                    TiffMemoryClose, TiffMemorySize, TiffMemoryMap, TiffMemoryUnmap, options.options),
                  frame);
}

int LoadPngFile(const char* path, CVideoFrame* frame) {
  FILE* file = fopen(path, "rb");
  struct stat status;
  // The type and size are asked of the open file, not of the path, so they belong to the file that
  // is read. Pipes and devices are refused, as their reported size does not tell how much they
  // will give.
  if (!file || fstat(fileno(file), &status) != 0 || !S_ISREG(status.st_mode) ||
      uint64_t(status.st_size) > kPngMaxFileBytes) {
    if (file) fclose(file);
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PNG file %s load error %s", path, "file not readable or too large");
    return -10;
  }
  std::vector<uint8_t> bytes;
  bool read = true;
  // A failed allocation goes the way of a failed read, so the file is still closed below.
  try {
    bytes.resize(size_t(status.st_size));
  } catch (const std::bad_alloc&) {
    read = false;
  }
  read = read && fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
  fclose(file);
  if (!read) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PNG file %s load error %s", path, "read failed");
    return -10;
  }
  return DecodePng(bytes.data(), bytes.size(), path, frame);
}

int ReadPngMemory(const uint8_t* data, size_t size, CVideoFrame* frame) {
  return DecodePng(data, size, "memory", frame);
}

int LoadBmpFile(const char* path, CVideoFrame* frame) {
  FILE* file = fopen(path, "rb");
  if (!file) return -10;
  const int result = ReadBmp(file, path, frame);
  fclose(file);
  return result;
}

int ReadBmpStream(FILE* file, CVideoFrame* frame) { return ReadBmp(file, "stream", frame); }
