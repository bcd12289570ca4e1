#include "frames/PictureFile.h"

#include <cstring>

#include "framework/system/SystemProcess.h"
#include "frames/VideoFrame.h"
#include "frames/YuvFile.h"

namespace {

constexpr size_t kShortestPath = 4;
constexpr size_t kLongestPath = 259;
constexpr int kAccessReadable = 2;

}  // namespace

int LoadPictureFile(const char* path, CVideoFrame* frame, int index) {
  if (!path) return -1;
  const size_t length = strlen(path);
  if (length < kShortestPath || length > kLongestPath) return -2;
  if (index == 0 && (GetAccessTo(path) & kAccessReadable) == 0) return -2;
  const char* extension = strrchr(path, '.');
  if (!extension) return -3;
  if (strcmp(extension, ".yuv") == 0) return LoadYuvFile(path, frame, index);
  return -5;
}

int LoadPictureFilePlanar(const char* path, CVideoFrame* frame, int index) {
  const int result = LoadPictureFile(path, frame, index);
  if (result != 0) return result;
  frame->pack = kVideoPackPLAN;
  CVideoFrame::FreeBuffer(frame->field2);
  frame->field2 = VideoPlaneSet{};
  return 0;
}
