#include "frames/YuvFile.h"

#include <algorithm>
#include <cstdio>

#include "framework/Logger.h"
#include "frames/VideoFrame.h"

namespace {

constexpr const char* kTag = "FLLD";

struct YuvHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t sampling = 0;
  uint32_t rate = 0;  // frames per second x 100
};

bool ReadField(FILE* file, uint32_t* value) {
  uint8_t bytes[4];
  if (fread(bytes, 1, sizeof(bytes), file) != sizeof(bytes)) return false;
  *value = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
  return true;
}

// The number of fields that are missing or out of range.
int ReadHeader(FILE* file, YuvHeader* header) {
  int bad = 0;
  if (!ReadField(file, &header->width) || header->width < 320 || header->width > 1920) bad += 1;
  if (!ReadField(file, &header->height) || header->height < 240 || header->height > 1080) bad += 1;
  if (!ReadField(file, &header->sampling) || header->sampling > 1) bad += 1;
  if (!ReadField(file, &header->rate) || header->rate > 6000) bad += 1;
  return bad;
}

VideoFrameFormat FormatOf(const YuvHeader& header) {
  VideoFrameFormat format;
  format.width = header.width;
  format.height = header.height;
  format.sampling = int32_t(header.sampling);
  format.bits = 8;
  format.rate = int32_t(header.rate) * 10;  // x 0.01 x 1000, exact for whole hundredths
  format.model = 0;
  format.colorimetry = 1;
  format.range = 0;
  format.transfer = 0;
  return format;
}

// Reads a plane of the file into a plane of the frame that may be smaller (odd sizes): the bytes
// that do not fit are skipped.
bool ReadPlane(FILE* file, uint8_t* plane, uint64_t planeBytes, uint64_t fileBytes) {
  const uint64_t kept = std::min(planeBytes, fileBytes);
  if (fread(plane, 1, kept, file) != kept) return false;
  if (fileBytes == kept) return true;
  return fseeko(file, off_t(fileBytes - kept), SEEK_CUR) == 0;
}

// Whether the file is at least `bytes` long; checked before the frame is allocated, so that the
// end of the clip, or a header that promises more than the file holds, costs no allocation.
bool HoldsBytes(FILE* file, uint64_t bytes) {
  if (fseeko(file, 0, SEEK_END) != 0) return false;
  const off_t size = ftello(file);
  return size >= 0 && uint64_t(size) >= bytes;
}

}  // namespace

uint64_t YuvLumaBytes(uint32_t width, uint32_t height) { return uint64_t(width) * height; }

uint64_t YuvChromaBytes(uint32_t width, uint32_t height, uint32_t sampling) {
  return YuvLumaBytes(width, height) / (sampling == 0 ? 4 : 2);
}

int ReadYuvFrame(FILE* file, CVideoFrame* frame, int index) {
  if (fseeko(file, 0, SEEK_SET) != 0) return -1;
  YuvHeader header;
  const int bad = ReadHeader(file, &header);
  if (bad != 0) return bad;
  const uint64_t luma = YuvLumaBytes(header.width, header.height);
  const uint64_t chroma = YuvChromaBytes(header.width, header.height, header.sampling);
  const uint64_t frameBytes = luma + 2 * chroma;
  const uint64_t offset = uint64_t(index) * frameBytes;
  if (index >= 0 && !HoldsBytes(file, kYuvHeaderBytes + offset + frameBytes)) {
    frame->FreeBuffer();
    return -1;
  }
  if (index < 0 || fseeko(file, off_t(kYuvHeaderBytes + offset), SEEK_SET) != 0 ||
      !frame->Realloc(FormatOf(header), false)) {
    return -1;
  }
  const uint64_t chromaPlane = frame->chromaStride * ChromaPlaneRows(frame->format);
  const bool read = ReadPlane(file, frame->planeY, luma, luma) && ReadPlane(file, frame->planeU, chromaPlane, chroma) &&
                    ReadPlane(file, frame->planeV, chromaPlane, chroma);
  if (!read) {
    frame->FreeBuffer();
    return -1;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "YUV frame: %s %s @%2.2f", VideoFormatSizeText(frame->format),
           ColorSamplingName(frame->format.sampling), frame->format.rate / 1000.0);
  return 0;
}

int LoadYuvFile(const char* path, CVideoFrame* frame, int index) {
  FILE* file = fopen(path, "rb");
  if (!file) return -10;
  const int result = ReadYuvFrame(file, frame, index);
  fclose(file);
  return result;
}
