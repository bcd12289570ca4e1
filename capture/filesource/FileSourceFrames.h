// The frames of a file-source device, all loaded into memory at open and converted once into the
// format the encoder asks for, so that playing only hands frame pointers on. Changed only while
// the device's task is stopped; read by the task while it runs.
#pragma once

#include <cstdint>

#include "frames/CapFrame.h"
#include "frames/VideoFormat.h"

// How a loaded frame becomes a frame of the output format.
enum class FrameConversion {
  kNone,              // the loaded frame is kept as it is
  kResize,            // scaled, or changed in bits or sampling only
  kConvert,           // the colour model changes
  kConvertAndResize,  // both: converted at the file's size, then scaled
};

// Decides the conversion from the file's format to the output format and logs each finding
// ("Dimention scaling required", "Encoding conversion required", "Bitwide conversion required",
// "Sampling conversion required", else "NO conversion required").
FrameConversion DecideFrameConversion(const VideoFrameFormat& file, const VideoFrameFormat& output);

class FileSourceFrames {
 public:
  static constexpr int kTableStep = 1024;

  FileSourceFrames() = default;
  ~FileSourceFrames() { Free(); }
  FileSourceFrames(const FileSourceFrames&) = delete;
  FileSourceFrames& operator=(const FileSourceFrames&) = delete;

  // Loads every frame of the file (frame 0, 1, ... until the loader fails) in the output format.
  // Loading stops early, keeping what it has, with "not enough memory!" when the table cannot
  // grow or the frames would take more than the memory limit. 0 when at least one frame was
  // loaded; else the loader's error for frame 0, or -1.
  int Load(const char* path, const VideoFrameFormat& output);
  // Frees every frame and the table.
  void Free();

  int Count() const { return count_; }
  CapFrame* At(int index) const { return table_[index]; }
  // The format of the frames as the file gives them.
  const VideoFrameFormat& FileFormat() const { return fileFormat_; }

  // The bytes the frames of one device may take: by default half the physical memory; a test
  // sets a limit of its own (0 restores the default).
  static void SetMemoryLimit(uint64_t bytes);
  static uint64_t MemoryLimit();

 private:
  // Appends the frame; false (the frame not taken) when the table cannot grow or the memory
  // limit would be passed.
  bool Append(CapFrame* frame);

  CapFrame** table_ = nullptr;
  int capacity_ = 0;
  int count_ = 0;
  uint64_t bytes_ = 0;
  VideoFrameFormat fileFormat_;
};
