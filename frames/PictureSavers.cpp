// The PNG (lodepng) and JPEG (TurboJPEG) savers.

#include <fcntl.h>
#include <lodepng.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "framework/Logger.h"
#include "frames/FrameConversion.h"
#include "frames/FrameResize.h"
#include "frames/PictureFile.h"
#include "frames/VideoFrame.h"
#include "kernels/PackedRgbKernels.h"
#include "kernels/SampleKernels.h"

namespace {

constexpr const char* kTag = "FLSV";

// A temporary frame that releases its block.
struct OwnedFrame {
  ~OwnedFrame() { frame.FreeBuffer(); }
  CVideoFrame frame;
};

// The source itself when `usable`, else `temporary` made of it: the source's format with 8 bits,
// the model and (when not -1) the sampling. Allocation (-10) and conversion (-11) failures are
// logged. The source's model decides between conversion and resize (which also changes depth
// and sampling).
int PrepareFrame(const CVideoFrame* source, bool usable, int32_t model, int32_t sampling, OwnedFrame* temporary,
                 const CVideoFrame** result) {
  *result = source;
  // The result is then the source itself; otherwise it points into temporary, which has to outlive
  // its use.
  if (usable) return 0;
  VideoFrameFormat format = source->format;
  format.bits = 8;
  format.model = model;
  if (sampling >= 0) format.sampling = sampling;
  if (!temporary->frame.AllocPlanar(format, false)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error of allocation of frame %s", VideoFormatText(format));
    return -10;
  }
  // A 12-bit YCbCr frame for a JPEG keeps its model, so ResizeFrame lowers the depth; for a PNG
  // the model changes and ConvertFrame does the work.
  const bool converted = source->format.model == format.model
                             ? ResizeFrame(source, &temporary->frame, -1) == 0
                             : ConvertFrame(source, &temporary->frame) != nullptr;
  if (!converted) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error of conversion of frame %s", VideoFormatText(source->format));
    return -11;
  }
  *result = &temporary->frame;
  return 0;
}

// A write may take only part of the data, so the rest is offered again, and a call interrupted by
// a signal is repeated. A result of 0 counts as failure, which keeps the loop from spinning.
bool WriteAll(int fd, const uint8_t* data, size_t size, size_t* written) {
  *written = 0;
  while (*written < size) {
    const ssize_t n = write(fd, data + *written, size - *written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    *written += size_t(n);
  }
  return true;
}

int LogCreateFailure(const char* path) {
  // Read before the log calls, which may change errno.
  const int error = errno;
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Can't create file '%s', err #%i - %s", path, error, strerror(error));
  return -13;
}

}  // namespace

int ReplaceFileContent(const char* path, const uint8_t* data, size_t size, size_t* written, int* error) {
  struct stat status;
  // A path that does not exist yet also goes through the partial file; only an existing device,
  // pipe or the like is written in place.
  const bool inPlace = stat(path, &status) == 0 && !S_ISREG(status.st_mode);
  const std::string partial = inPlace ? std::string(path) : std::string(path) + ".part";
  *written = 0;
  // The partial file sits in the target's folder, so the rename stays within one file system.
  // O_TRUNC clears what an interrupted run left in it.
  const int fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = errno;
    return kReplaceNotCreated;
  }
  // The data must reach the disk before the rename, or a power cut could leave the new name on a
  // file without its content. Special files skip fsync, which they may refuse.
  bool complete = WriteAll(fd, data, size, written) && (inPlace || fsync(fd) == 0);
  *error = errno;
  // close stands first so that it runs even after a failed write; with the operands exchanged the
  // descriptor would leak. The errno of a failed write was saved above, since close may change it.
  complete = close(fd) == 0 && complete;
  if (complete && !inPlace && rename(partial.c_str(), path) != 0) {
    *error = errno;
    complete = false;
  }
  if (complete) return kReplaceDone;
  // Not done in place, where it would remove the device's own entry.
  if (!inPlace) unlink(partial.c_str());
  return kReplaceShort;
}

namespace {

// Writes the whole output: 0; -13 when the file cannot be created; -14 when it is written short.
int WritePictureBytes(const char* path, const uint8_t* data, size_t size) {
  size_t written = 0;
  int error = 0;
  const int result = ReplaceFileContent(path, data, size, &written, &error);
  if (result == kReplaceDone) return 0;
  if (result == kReplaceNotCreated) {
    // LogCreateFailure takes its reason from errno, so the saved value is put back first.
    errno = error;
    return LogCreateFailure(path);
  }
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Jpeg write %zi != %lu err=#%i - %s", ssize_t(written),
           static_cast<unsigned long>(size), error, strerror(error));
  return -14;
}

// ---- PNG.

template <typename Sample>
Sample* PlaneRow(uint8_t* plane, uint64_t stride, uint32_t row) {
  return reinterpret_cast<Sample*>(plane + uint64_t(row) * stride);
}

// Reads the three colour planes at full width and height, so the frame has to be 4:4:4, and Sample
// has to match its depth. The output rows are tight, as the encoder expects them.
template <typename Sample, typename Pack, typename PackAlpha>
void PackRgbaRows(const CVideoFrame& frame, uint8_t* rgba, Pack pack, PackAlpha packAlpha) {
  const uint32_t width = frame.format.width;
  for (uint32_t y = 0; y < frame.format.height; ++y) {
    uint8_t* out = rgba + size_t(y) * width * 4;
    const Sample* g = PlaneRow<Sample>(frame.planeY, frame.stride, y);
    const Sample* b = PlaneRow<Sample>(frame.planeU, frame.chromaStride, y);
    const Sample* r = PlaneRow<Sample>(frame.planeV, frame.chromaStride, y);
    if (frame.format.alpha && frame.planeA) {
      packAlpha(out, g, b, r, PlaneRow<Sample>(frame.planeA, frame.stride, y), int(width));
    } else {
      pack(out, g, b, r, int(width));
    }
  }
}

// ---- JPEG.

// The chroma of no colour in 8-bit YCbCr.
constexpr uint8_t kNeutralChroma = 128;

int TurboSampling(int sampling) {
  if (sampling == 0) return TJSAMP_420;
  if (sampling == 1) return TJSAMP_422;
  return TJSAMP_444;
}

// Planes in the sizes TurboJPEG reads (chroma rounded up for odd sizes), the last column and row
// of each of the frame's planes repeated into the rest. A frame one pixel wide (or, in 4:2:0, one
// row high) has chroma planes without samples: its picture has no colour, neutral chroma.
struct JpegPlanes {
  // These lead into the frame when its planes fit as they are, else into copy, so both must live
  // until the compression is done.
  const unsigned char* planes[3] = {};
  int strides[3] = {};
  std::vector<uint8_t> copy;
};

bool PlanesForTurbo(const CVideoFrame& frame, int subsampling, JpegPlanes* out) {
  const int width = int(frame.format.width);
  const int height = int(frame.format.height);
  uint8_t* const sources[3] = {frame.planeY, frame.planeU, frame.planeV};
  const uint64_t sourceStrides[3] = {frame.stride, frame.chromaStride, frame.chromaStride};
  const int haveWidth[3] = {width, int(ChromaPlaneWidth(frame.format)), int(ChromaPlaneWidth(frame.format))};
  const int haveRows[3] = {height, int(ChromaPlaneRows(frame.format)), int(ChromaPlaneRows(frame.format))};
  bool fits = true;
  // A 4:2:0 frame of 5 x 4 has planes of 5 x 4 and 2 x 2, but TurboJPEG pads luma to even sizes
  // and reads 6 x 4 and 3 x 2, 36 bytes in all. A mismatch in one plane sends all three through
  // the copy.
  for (int c = 0; c < 3; ++c) {
    fits = fits && tjPlaneWidth(c, width, subsampling) == haveWidth[c] &&
           tjPlaneHeight(c, height, subsampling) == haveRows[c];
  }
  if (fits) {
    for (int c = 0; c < 3; ++c) {
      out->planes[c] = sources[c];
      out->strides[c] = int(sourceStrides[c]);
    }
    return true;
  }
  size_t total = 0;
  for (int c = 0; c < 3; ++c) total += size_t(tjPlaneWidth(c, width, subsampling)) * tjPlaneHeight(c, height, subsampling);
  try {
    out->copy.resize(total);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* at = out->copy.data();
  for (int c = 0; c < 3; ++c) {
    const int needWidth = tjPlaneWidth(c, width, subsampling);
    const int needRows = tjPlaneHeight(c, height, subsampling);
    out->planes[c] = at;
    out->strides[c] = needWidth;
    if (haveWidth[c] <= 0 || haveRows[c] <= 0) {
      // Without a luma sample there is nothing to repeat; SaveJpegFile reports this as -10.
      if (c == 0) return false;
      memset(at, kNeutralChroma, size_t(needWidth) * needRows);
      at += size_t(needWidth) * needRows;
      continue;
    }
    for (int y = 0; y < needRows; ++y) {
      // Past the frame's last row the index stays on it: with 5 rows present and 6 needed, row 5
      // is taken from row 4.
      const uint8_t* row = sources[c] + uint64_t(std::min(y, haveRows[c] - 1)) * sourceStrides[c];
      uint8_t* target = at + size_t(y) * needWidth;
      // At least 1, because empty planes were handled above, so row[kept - 1] exists.
      const int kept = std::min(needWidth, haveWidth[c]);
      memcpy(target, row, size_t(kept));
      std::fill(target + kept, target + needWidth, row[kept - 1]);
    }
    at += size_t(needWidth) * needRows;
  }
  return true;
}

}  // namespace

// Converts, packs and encodes in memory and opens the target only at the end, so a failure on the
// way leaves an old file untouched.
int SavePngFile(const char* path, const CVideoFrame* frame) {
  OwnedFrame temporary;
  const CVideoFrame* rgb = nullptr;
  // Depth is left out of the test: a 12-bit RGB 4:4:4 frame needs no temporary, since the word
  // packers below bring it to 8 bits.
  const bool usable = frame->format.model == 1 && frame->format.sampling == 2;
  if (const int failed = PrepareFrame(frame, usable, 1, 2, &temporary, &rgb)) return failed;
  const uint32_t width = rgb->format.width;
  const uint32_t height = rgb->format.height;
  const size_t bytes = size_t(width) * height * 4;
  std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[bytes]);
  if (!rgba) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error of allocation of %u bytes", unsigned(bytes));
    return -12;
  }
  if (rgb->format.bits > 8) {
    PackRgbaRows<uint16_t>(*rgb, rgba.get(), Planar12ToRgba8, Planar4x12ToRgba8);
  } else {
    PackRgbaRows<uint8_t>(*rgb, rgba.get(), PlanarToRgba8, Planar4ToRgba8);
  }
  unsigned char* png = nullptr;
  size_t pngSize = 0;
  const unsigned error = lodepng_encode32(&png, &pngSize, rgba.get(), width, height);
  // Owned before the error test, so the buffer is freed on both ways out.
  std::unique_ptr<unsigned char, decltype(&free)> owned(png, &free);
  if (error != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "PNG encode error %u: %s", error, lodepng_error_text(error));
    return -int(error);
  }
  return WritePictureBytes(path, png, pngSize);
}

int SaveJpegFile(const char* path, const CVideoFrame* frame, int quality) {
  OwnedFrame temporary;
  const CVideoFrame* ycc = nullptr;
  const bool usable = frame->format.model == 0 && frame->format.bits == 8;
  // The sampling argument -1 keeps the frame's own sampling.
  if (const int failed = PrepareFrame(frame, usable, 0, -1, &temporary, &ycc)) return failed;
  const int subsampling = TurboSampling(ycc->format.sampling);
  JpegPlanes planes;
  if (!PlanesForTurbo(*ycc, subsampling, &planes)) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error of allocation of frame %s", VideoFormatText(ycc->format));
    return -10;
  }
  tjhandle handle = tjInitCompress();
  // Left null so that TurboJPEG allocates the output itself, which is why tjFree releases it.
  unsigned char* jpeg = nullptr;
  unsigned long jpegSize = 0;
  // A missing handle takes the path of a failed compression. From here on there is no early
  // return, so the buffer and the handle are released in one place at the end.
  const int compressed =
      handle ? tjCompressFromYUVPlanes(handle, planes.planes, int(ycc->format.width), planes.strides,
                                       int(ycc->format.height), subsampling, &jpeg, &jpegSize,
                                       std::clamp(quality, 1, 100), 0)
             : -1;
  int result = 0;
  if (compressed == 0 && jpeg && jpegSize != 0) {
    result = WritePictureBytes(path, jpeg, jpegSize);
  } else {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "JPEG Err %i Buff %p len %lu", compressed, static_cast<void*>(jpeg),
             jpegSize);
    result = -1;
  }
  tjFree(jpeg);
  if (handle) tjDestroy(handle);
  return result;
}
