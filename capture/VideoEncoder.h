// The Zeml video encoder front end as the capture chain drives it. The encoder itself is built in
// its own step; until then it opens, switches and closes without coding anything, and its picture
// format is the process format it was opened with, planar.
#pragma once

#include <cstdint>

#include "frames/VideoFormat.h"

class CVideoEncoder {
 public:
  // Once at start; 0.
  int Init();
  // 0 on success.
  int Open(const VideoFrameFormat& process, uint32_t streamBits, int audioBitrate);
  // A new process format between two frames; 0 on success.
  int SwitchFmt(const VideoFrameFormat& process);
  void Close();
  // The format of the encoder's own pictures.
  const VideoFrameFormat& PictureFormat() const { return pictureFormat_; }

 private:
  VideoFrameFormat pictureFormat_;
};

// The program's video encoder.
CVideoEncoder* VideoEncoder();
