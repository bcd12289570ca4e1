/*
 * Picks the reader or writer for a picture by the path's extension. Loading checks the path, then
 * hands a raw video and its frame index straight to the YUV loader; for still pictures a non-zero
 * index is first turned into a numbered file name, and that file is checked and loaded instead.
 * The planar form runs the same load and then drops the field-mode set. Saving makes similar path
 * checks before it calls the PNG or JPEG saver.
 */
#include "frames/PictureFile.h"

#include <cstdio>
#include <cstring>

#include "framework/system/SystemProcess.h"
#include "frames/VideoFrame.h"
#include "frames/YuvFile.h"

namespace {

constexpr size_t kShortestPath = 4;
constexpr size_t kLongestPath = 259;
constexpr int kAccessReadable = 2;
constexpr int kAccessWritable = 4;
// The longest digit run a number can take: index added, it still fits in 64 bits.
constexpr size_t kLongestDigitRun = 18;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// -1 no path; -2 a length outside the limits; else 0.
int CheckPathLength(const char* path) {
  if (!path) return -1;
  const size_t length = strlen(path);
  return length < kShortestPath || length > kLongestPath ? -2 : 0;
}

int LoadByExtension(const char* path, const char* extension, CVideoFrame* frame) {
  if (strcmp(extension, ".tiff") == 0 || strcmp(extension, ".tif") == 0) return LoadTiffFile(path, frame);
  if (strcmp(extension, ".png") == 0) return LoadPngFile(path, frame);
  if (strcmp(extension, ".bmp") == 0) return LoadBmpFile(path, frame);
  return -5;
}

}  // namespace

int NumberedPicturePath(const char* path, int index, char* out, size_t outSize) {
  // The number is the file's: digits in the folders' names (a dated folder) are not counted.
  const char* slash = strrchr(path, '/');
  const char* run = slash ? slash + 1 : path;
  while (*run && !IsDigit(*run)) ++run;
  if (!*run) return -4;
  size_t digits = 0;
  while (IsDigit(run[digits])) ++digits;
  if (digits > kLongestDigitRun) return -4;
  long long number = 0;
  for (size_t i = 0; i < digits; ++i) number = number * 10 + (run[i] - '0');
  char formatted[32];
  // Twenty zero-padded digits cover the longest run allowed, so a tail of the run's width can be
  // cut from them. For "img0098" with index 5 the sum is 103 and the last four digits are "0103".
  snprintf(formatted, sizeof(formatted), "%020lli", number + index);
  const size_t formattedLength = strlen(formatted);
  const size_t length = strlen(path);
  if (length + 1 > outSize) return -2;
  memcpy(out, path, length + 1);
  memcpy(out + (run - path), formatted + formattedLength - digits, digits);
  return 0;
}

int LoadPictureFile(const char* path, CVideoFrame* frame, int index) {
  if (const int bad = CheckPathLength(path)) return bad;
  // With an index the path itself need not exist: the numbered name is checked further down, and a
  // ".yuv" path goes to its loader unchecked.
  if (index == 0 && (GetAccessTo(path) & kAccessReadable) == 0) return -2;
  const char* extension = strrchr(path, '.');
  if (!extension) return -3;
  if (strcmp(extension, ".yuv") == 0) return LoadYuvFile(path, frame, index);
  if (index < 0) return -1;
  if (index == 0) return LoadByExtension(path, extension, frame);
  char numbered[kLongestPath + 1];
  if (const int bad = NumberedPicturePath(path, index, numbered, sizeof(numbered))) return bad;
  if ((GetAccessTo(numbered) & kAccessReadable) == 0) return -2;
  // Only digits were replaced, so the dot found in path is still there.
  return LoadByExtension(numbered, strrchr(numbered, '.'), frame);
}

int LoadPictureFilePlanar(const char* path, CVideoFrame* frame, int index) {
  const int result = LoadPictureFile(path, frame, index);
  if (result != 0) return result;
  frame->pack = kVideoPackPLAN;
  CVideoFrame::FreeBuffer(frame->field2);
  // Cleared after the release, so that no pointer to the freed block stays in the frame.
  frame->field2 = VideoPlaneSet{};
  return 0;
}

int SavePictureFile(const char* path, const CVideoFrame* frame, int checkAccess) {
  if (const int bad = CheckPathLength(path)) return bad;
  if (checkAccess && (GetAccessTo(path) & kAccessWritable) == 0) return -2;
  const char* extension = strrchr(path, '.');
  if (!extension) return -3;
  if (strcmp(extension, ".png") == 0) return SavePngFile(path, frame);
  if (strcmp(extension, ".jpg") == 0 || strcmp(extension, ".jpeg") == 0) return SaveJpegFile(path, frame, 20);
  return -5;
}
