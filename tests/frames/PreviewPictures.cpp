/*
 * Makes planar test frames, cuts them into bands and feeds these to a preview module that is taken
 * through its whole life cycle. The pattern function supplies the samples unless fixed plane
 * values are given.
 */
#include "PreviewPictures.h"

#include <cmath>

#include "common/Eventually.h"
#include "common/TempDir.h"

// Nothing is clamped here: plane 0 stays below 0.95 of the maximum up to 2048 by 1200, and the
// other planes swing between 0.2 and 0.8.
uint16_t PreviewPatternSample(int plane, uint32_t x, uint32_t y, uint32_t bits) {
  const double maxValue = double((1u << bits) - 1);
  double v = 0.0;
  switch (plane) {
    case 0: v = 0.1 + 0.6 * x / 2048.0 + 0.25 * y / 1200.0; break;
    case 1: v = 0.5 + 0.3 * std::sin(x / 150.0) * std::cos(y / 110.0); break;
    default: v = 0.5 + 0.3 * std::cos(x / 130.0 + y / 170.0); break;
  }
  return uint16_t(std::lround(v * maxValue));
}

// When planeValues is given it must point to three values, one for each plane.
PreviewSourceFrame::PreviewSourceFrame(const VideoFrameFormat& format, const uint16_t* planeValues) {
  frame.AllocPlanar(format, true);
  uint8_t* planes[3] = {frame.planeY, frame.planeU, frame.planeV};
  for (int p = 0; p < 3; ++p) {
    const bool chroma = p > 0;
    const uint32_t width = chroma ? ChromaPlaneWidth(format) : format.width;
    const uint32_t rows = chroma ? ChromaPlaneRows(format) : format.height;
    const uint64_t stride = chroma ? frame.chromaStride : frame.stride;
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < width; ++x) {
        const uint16_t value = planeValues ? planeValues[p] : PreviewPatternSample(p, x, y, format.bits);
        // Strides count bytes, so the row is found through a byte pointer before it is viewed as
        // 16-bit samples.
        uint8_t* row = planes[p] + y * stride;
        if (format.bits > 8) {
          reinterpret_cast<uint16_t*>(row)[x] = value;
        } else {
          row[x] = uint8_t(value);
        }
      }
    }
  }
}

// A count of zero or less gives no bands, and the list is cut to the number that SplitSlices
// returns.
std::vector<CVideoFrameView> PreviewBands(const CVideoFrame& frame, int count) {
  std::vector<CVideoFrameView> bands(static_cast<size_t>(count > 0 ? count : 0));
  bands.resize(size_t(CVideoFrame::SplitSlices(frame, bands.data(), count, 2)));
  return bands;
}

// The index serves as slice number and as position in bands, so it must lie within bands; order
// may leave slices out or repeat them.
void FeedPreviewBands(SPrevWrap& module, const std::vector<CVideoFrameView>& bands, const std::vector<int>& order) {
  for (int i : order) module.FeedSlice(unsigned(i), bands[size_t(i)]);
}

// The words are complete before pointers into them are collected, since a growing vector could
// move the strings.
PreviewModuleRun::PreviewModuleRun(const std::vector<std::string>& words) : words_{"encoder"} {
  words_.insert(words_.end(), words.begin(), words.end());
  for (std::string& word : words_) pointers_.push_back(word.data());
  args_.Init(int(pointers_.size()), pointers_.data());
  module_ = std::make_unique<SPrevWrap>(&registry_);
  createResult_ = module_->ModuleCreate(nullptr, &args_);
  module_->ModuleStart();
}

PreviewModuleRun::~PreviewModuleRun() { End(); }

// The flag lets a test end the module early without the destructor doing it twice.
void PreviewModuleRun::End() {
  if (ended_) return;
  ended_ = true;
  module_->ModuleStopEvent();
  module_->ModuleStopWait();
  module_->ModuleClose();
  module_->ModuleDestroy();
}

// Store is tried again until it returns a positive value; the file is read after that.
std::string PreviewModuleRun::WaitStored(unsigned slot, const std::string& path) {
  if (!Eventually([&] { return module_->Store(slot, path.c_str()) > 0; })) return "";
  return ReadWholeFile(path);
}
