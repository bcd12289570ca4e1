/*
 * Builds a picture over its own buffer, hands it to the metadata writers and collects the text of
 * the dump functions in memory. The frame and the rows given to the writers share one buffer, so
 * what a writer puts in is what a reader finds.
 */
#include "DolbyTestPicture.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>

DolbyTestPicture::DolbyTestPicture(VideoPack pack, uint32_t width, uint32_t height, uint32_t bits,
                                   uint32_t rowBytes) {
  if (rowBytes == 0) rowBytes = VideoPackBytes(pack, width);
  bytes_.resize(size_t(rowBytes) * height);
  for (size_t i = 0; i < bytes_.size(); ++i) bytes_[i] = uint8_t(i * 37 + 11);
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.bits = bits;
  format.model = 1;
  format.rate = 25000;
  CVideoFrame::Wrap(&frame_, format, pack, bytes_.data(), int32_t(rowBytes), int32_t(rowBytes), nullptr, 0);
}

DolbyEmbedPicture DolbyTestPicture::Rows() {
  return {bytes_.data(), size_t(frame_.stride), size_t(frame_.rowBytes), size_t(frame_.format.height)};
}

bool DolbyTestPicture::Tunnel(const std::vector<uint8_t>& bytes) {
  return DolbyEmbedTunnel(Rows(), frame_.format.bits > 10, bytes.data(), bytes.size());
}

bool DolbyTestPicture::Parity(const std::vector<uint8_t>& bytes) {
  // The parity writer counts 32-bit words, so the row length caps the pixels: a 'V210' row of 1920
  // pixels has 5120 bytes, hence 1280 words.
  const size_t pixels = std::min<size_t>(frame_.format.width, frame_.rowBytes / 4);
  return DolbyEmbedParity(Rows(), pixels, bytes.data(), bytes.size());
}

DolbyCapturedText::DolbyCapturedText() { stream_ = open_memstream(&buffer_, &size_); }

DolbyCapturedText::~DolbyCapturedText() {
  if (stream_) fclose(stream_);
  free(buffer_);
}

std::string DolbyCapturedText::Text() {
  // open_memstream brings buffer_ and size_ up to date only on a flush or close.
  fflush(stream_);
  return std::string(buffer_, size_);
}
