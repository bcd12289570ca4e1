// Packed test pictures for the Dolby metadata readers: a record over a buffer of its own, filled
// with a pattern, into which the tests write metadata with the writer of the Quorvel stand-in.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DolbyEmbed.h"
#include "frames/CapFrame.h"
#include "frames/VideoPack.h"

class DolbyTestPicture {
 public:
  // bits as the format says; rowBytes 0 takes the pack's row of the width.
  DolbyTestPicture(VideoPack pack, uint32_t width, uint32_t height, uint32_t bits, uint32_t rowBytes = 0);
  DolbyTestPicture(const DolbyTestPicture&) = delete;
  DolbyTestPicture& operator=(const DolbyTestPicture&) = delete;

  CapFrame& Frame() { return frame_; }
  DolbyEmbedPicture Rows();
  bool Tunnel(const std::vector<uint8_t>& bytes);
  bool Parity(const std::vector<uint8_t>& bytes);

 private:
  std::vector<uint8_t> bytes_;
  CapFrame frame_;
};

// What a function writes on a stream, as text.
class DolbyCapturedText {
 public:
  DolbyCapturedText();
  ~DolbyCapturedText();
  FILE* Stream() { return stream_; }
  std::string Text();

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* stream_ = nullptr;
};
