// The three kinds of preview picture (frames/Preview.h): an uncompressed 24-bit BMP file, a JPEG
// file compressed with TurboJPEG, and the command-line grab that writes a numbered series of
// 16-bit RGB TIFF files. Sources are planar frames of 8-bit samples or 12-bit samples in 16-bit
// words, YCbCr in any sampling or RGB with the planes G, B, R.
//
// Rows are picked by nearest row (step = (source height << 16) / picture height, output row i of
// a band from band row (i x step) >> 16); each row is scaled across by a luma and a chroma line
// scaler set up in Configure and only read by AddRows, so that several slices add their bands at
// once, each writing its own rows with line buffers of its own.
#pragma once

#include <string>

#include "frames/Preview.h"
#include "kernels/scale/LineScalers.h"

// The BMP: the picture bottom-up as blue, green, red bytes behind a 54-byte header. Two buffers
// alternate: one is published, the other built; one still being sent when it would be built
// again is left to its sender and a new one taken.
class SPrevBmp : public SPrev {
 public:
  SPrevBmp() : SPrev("BMP") {}
  int Init() override;
  int Configure() override;
  void ClearBlack() override;
  void FillBlue() override;
  int AddRows(unsigned slice, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) override;
  int Finish() override;
  void Publish() override;

 private:
  size_t BufferBytes() const { return size_t(limitWidth) * limitHeight * 3 + 1078; }
  PreviewBytes backBuffer;
  uint32_t backLength = 0;
  CScaleSimple lumaScaler;
  CScaleSimple chromaScaler;
};

// The JPEG: an 8-bit YCbCr 4:2:0 full-range picture compressed at its quality. The width is a
// multiple of 16 and the height even.
class SPrevJpeg : public SPrev {
 public:
  SPrevJpeg() : SPrev("JPEG") {}
  ~SPrevJpeg() override;
  // Qualities below 1 count as 1, above 100 as 100.
  void SetQuality(int q) override;
  int GetQuality() override { return quality.load(); }
  int Init() override;
  int Configure() override;
  void ClearBlack() override;
  void FillBlue() override;
  int AddRows(unsigned slice, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) override;
  int Finish() override;
  void Publish() override;

  // The picture being built (tests and the benchmark compare it).
  const CVideoFrame& Picture() const { return frame; }

 private:
  void FillPlanes(uint8_t luma, uint8_t cb, uint8_t cr);
  void* compressor = nullptr;
  unsigned char* jpegBuffer = nullptr;
  unsigned long jpegSize = 0;
  const uint8_t* resultData = nullptr;
  size_t resultSize = 0;
  CScaleSimple lumaScaler;
  CScaleSimple chromaScaler;
  CVideoFrame frame;
  std::atomic<int> quality{70};
};

// The grab: collects RGB 4:4:4 pictures of its own size as 16-bit planes and writes pictures
// grabStart to grabStart + grabCount - 1 as prefix000.tif, prefix001.tif, ... (PackBits, one
// plane per sample, red, green, blue). A fill is never written.
class SPrevTiff : public SPrev {
 public:
  SPrevTiff(const char* grabPrefix, int start, int count);
  int Init() override;
  int Configure() override;
  void ClearBlack() override;
  void FillBlue() override;
  int AddRows(unsigned slice, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) override;
  int Finish() override;
  void Publish() override;

 private:
  void DropPicture();
  bool WriteFile(const std::string& path);
  std::vector<uint16_t> planeR;
  std::vector<uint16_t> planeG;
  std::vector<uint16_t> planeB;
  std::string prefix;
  int grabStart;
  int grabCount;
  int cleared = 0;
  int pictureCount = 0;
};
