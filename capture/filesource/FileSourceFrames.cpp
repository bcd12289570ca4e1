/*
 * Reads a picture file frame by frame until the loader fails, turns each frame into the output
 * format and keeps the results in a growing pointer table. The way of converting is decided once,
 * from the first frame, and used for the whole file. The table owns its frames, and a running byte
 * total is held against a memory limit shared by all devices, though each device counts its own
 * bytes.
 */
#include "capture/filesource/FileSourceFrames.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "framework/Logger.h"
#include "frames/FrameConversion.h"
#include "frames/FrameResize.h"
#include "frames/PictureFile.h"

namespace {

constexpr const char* kTag = "FSRC";

std::atomic<uint64_t> g_memoryLimit{0};

bool IsWide(const VideoFrameFormat& format) { return format.bits > 8; }

// Accepts null, so the failure paths can call it without checking what was created.
void FreeFrame(CapFrame* frame) {
  if (!frame) return;
  frame->FreeBuffer();
  CVideoFrame::FreeBuffer(frame->field2);
  delete frame;
}

// A new planar frame of the format, or null.
CapFrame* NewFrame(const VideoFrameFormat& format) {
  auto* frame = new (std::nothrow) CapFrame;
  if (frame && !frame->AllocPlanar(format, false)) {
    FreeFrame(frame);
    return nullptr;
  }
  return frame;
}

CapFrame* Resized(const CVideoFrame& source, const VideoFrameFormat& output) {
  CapFrame* frame = NewFrame(output);
  if (frame && ResizeFrame(&source, frame, 0) != 0) {
    FreeFrame(frame);
    return nullptr;
  }
  return frame;
}

CapFrame* Converted(const CVideoFrame& source, const VideoFrameFormat& output) {
  auto* frame = new (std::nothrow) CapFrame;
  if (!frame) return nullptr;
  frame->format = output;
  if (!ConvertFrame(&source, frame)) {
    FreeFrame(frame);
    return nullptr;
  }
  frame->pack = kVideoPackPLAN;
  return frame;
}

// The table entry made of a loaded frame: the loaded frame itself, or a new frame.
CapFrame* MakeEntry(FrameConversion conversion, CapFrame* loaded, const VideoFrameFormat& output) {
  switch (conversion) {
    case FrameConversion::kNone: return loaded;
    case FrameConversion::kResize: return Resized(*loaded, output);
    case FrameConversion::kConvert: return Converted(*loaded, output);
    // The colours are converted at the file's size and the result is scaled: 1280x720 going to
    // 1920x1080 passes through a 1280x720 frame in the output's model. That frame is freed whether
    // or not the scaling worked.
    case FrameConversion::kConvertAndResize: {
      VideoFrameFormat fileSized = output;
      fileSized.width = loaded->format.width;
      fileSized.height = loaded->format.height;
      CapFrame* intermediate = Converted(*loaded, fileSized);
      CapFrame* frame = intermediate ? Resized(*intermediate, output) : nullptr;
      FreeFrame(intermediate);
      return frame;
    }
  }
  return nullptr;
}

uint64_t HalfPhysicalMemory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long pageSize = sysconf(_SC_PAGESIZE);
  // If the system does not tell its memory size, the highest value stands for no limit.
  if (pages <= 0 || pageSize <= 0) return UINT64_MAX;
  return uint64_t(pages) * uint64_t(pageSize) / 2;
}

}  // namespace

FrameConversion DecideFrameConversion(const VideoFrameFormat& file, const VideoFrameFormat& output) {
  const bool size = file.width != output.width || file.height != output.height;
  const bool model = file.model != output.model;
  const bool bits = IsWide(file) != IsWide(output);
  const bool sampling = file.sampling != output.sampling;
  if (size) LogPrint(LOG_INFO, LogTimer(), kTag, "Dimention scaling required");
  if (model) LogPrint(LOG_INFO, LogTimer(), kTag, "Encoding conversion required");
  if (bits) LogPrint(LOG_INFO, LogTimer(), kTag, "Bitwide conversion required");
  if (sampling) LogPrint(LOG_INFO, LogTimer(), kTag, "Sampling conversion required");
  // The order of the tests matters: size with model needs both steps, and a change of bits or
  // sampling alone also goes through the resizer, at an unchanged size. Beside a model change they
  // need no step of their own, since the conversion already targets the output format.
  if (size && model) return FrameConversion::kConvertAndResize;
  if (size) return FrameConversion::kResize;
  if (model) return FrameConversion::kConvert;
  if (bits || sampling) return FrameConversion::kResize;
  LogPrint(LOG_INFO, LogTimer(), kTag, "NO conversion required");
  return FrameConversion::kNone;
}

void FileSourceFrames::SetMemoryLimit(uint64_t bytes) { g_memoryLimit.store(bytes); }

uint64_t FileSourceFrames::MemoryLimit() {
  const uint64_t limit = g_memoryLimit.load();
  return limit != 0 ? limit : HalfPhysicalMemory();
}

bool FileSourceFrames::Append(CapFrame* frame) {
  // Tested before anything changes, so on false the caller still owns the frame and must free it.
  if (bytes_ + frame->bufferSize > MemoryLimit()) return false;
  if (count_ == capacity_) {
    // A failed realloc leaves the old block valid, so table_ is replaced only after the check and
    // the frames already stored stay reachable.
    void* grown = realloc(table_, sizeof(CapFrame*) * size_t(capacity_ + kTableStep));
    if (!grown) return false;
    table_ = static_cast<CapFrame**>(grown);
    capacity_ += kTableStep;
  }
  table_[count_++] = frame;
  bytes_ += frame->bufferSize;
  return true;
}

void FileSourceFrames::Free() {
  for (int i = 0; i < count_; ++i) FreeFrame(table_[i]);
  free(table_);
  table_ = nullptr;
  capacity_ = 0;
  count_ = 0;
  bytes_ = 0;
}

int FileSourceFrames::Load(const char* path, const VideoFrameFormat& output) {
  Free();
  CapFrame* loaded = new (std::nothrow) CapFrame;
  int result = loaded ? LoadPictureFilePlanar(path, loaded, 0) : -1;
  if (result != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "File load error #%i - %s", result, path);
    FreeFrame(loaded);
    return result;
  }
  fileFormat_ = loaded->format;
  const FrameConversion conversion = DecideFrameConversion(fileFormat_, output);
  // A loader error is the normal end, reached by asking for the frame after the last. The two
  // breaks leave result at 0, which is why success is judged by the count below.
  while (result == 0) {
    CapFrame* entry = MakeEntry(conversion, loaded, output);
    if (!entry) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Frame #%i of %s not converted into %s", count_, path,
               VideoFormatText(output));
      break;
    }
    // Cleared so that the FreeFrame after the loop cannot free a frame the table owns. When frames
    // are converted, loaded stays set and is reused for the next read.
    if (entry == loaded) loaded = nullptr;  // its buffer moved into the table
    LogPrint(LOG_INFO, LogTimer(), kTag, "FrameRead #%i  - %s", count_, VideoFormatText(entry->format));
    if (!Append(entry)) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "not enough memory!");
      FreeFrame(entry);
      break;
    }
    if (!loaded) loaded = new (std::nothrow) CapFrame;
    // Append has just raised count_, so it is the index of the next frame to read.
    result = loaded ? LoadPictureFilePlanar(path, loaded, count_) : -1;
  }
  FreeFrame(loaded);
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "FramesRead %i, err = %i", count_, result);
  if (count_ == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Serious error of video stream, HALT");
    // If frame 0 was read but could not be converted or stored, result is still 0 and has to
    // become an error.
    return result != 0 ? result : -1;
  }
  return 0;
}
