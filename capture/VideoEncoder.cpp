/*
 * Records the process format on opening and switching, reports success each time, and hands out
 * one encoder instance created on first use.
 */
#include "capture/VideoEncoder.h"

int CVideoEncoder::Init() { return 0; }

int CVideoEncoder::Open(const VideoFrameFormat& process, uint32_t, int) {
  pictureFormat_ = process;
  return 0;
}

int CVideoEncoder::SwitchFmt(const VideoFrameFormat& process) {
  pictureFormat_ = process;
  return 0;
}

void CVideoEncoder::Close() {}

CVideoEncoder* VideoEncoder() {
  static CVideoEncoder* encoder = new CVideoEncoder;  // never destroyed: threads may read it at exit
  return encoder;
}
