// Pictures for the preview tests: planar frames with smooth patterns, fed to a preview module in
// bands as the coding slices feed them, and a preview module run by a registry of its own.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/ArgList.h"
#include "framework/Modules.h"
#include "frames/Preview.h"
#include "frames/VideoFrame.h"

// A planar frame of the format filled with the pattern, or with one value per plane when given;
// owned, freed with the object.
struct PreviewSourceFrame {
  CVideoFrame frame;
  explicit PreviewSourceFrame(const VideoFrameFormat& format, const uint16_t* planeValues = nullptr);
  PreviewSourceFrame(const PreviewSourceFrame&) = delete;
  PreviewSourceFrame& operator=(const PreviewSourceFrame&) = delete;
  ~PreviewSourceFrame() { frame.FreeBuffer(); }
};

// The pattern's sample of plane p (0 luma or G, 1 Cb or B, 2 Cr or R) at (x, y) of that plane,
// within the depth: smooth gradients, so that JPEG keeps them well.
uint16_t PreviewPatternSample(int plane, uint32_t x, uint32_t y, uint32_t bits);

// The frame cut into `count` bands (even heights), as the coding slices see it.
std::vector<CVideoFrameView> PreviewBands(const CVideoFrame& frame, int count);
// Feeds the bands in the order given (indexes into bands).
void FeedPreviewBands(SPrevWrap& module, const std::vector<CVideoFrameView>& bands, const std::vector<int>& order);

// A preview module in a registry of its own, created with the words as its command line and
// started; stopped, closed and destroyed with the object.
class PreviewModuleRun {
 public:
  explicit PreviewModuleRun(const std::vector<std::string>& words = {});
  ~PreviewModuleRun();
  PreviewModuleRun(const PreviewModuleRun&) = delete;
  PreviewModuleRun& operator=(const PreviewModuleRun&) = delete;

  SPrevWrap& Module() { return *module_; }
  int CreateResult() const { return createResult_; }
  // Stops, closes and destroys the module now (the destructor then does nothing).
  void End();
  // Waits until the slot's published picture can be stored at the path; its bytes ("" when none
  // came within the limit).
  std::string WaitStored(unsigned slot, const std::string& path);

 private:
  Modules::ModuleRegistry registry_;
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  CArgList args_;
  std::unique_ptr<SPrevWrap> module_;
  int createResult_ = 0;
  bool ended_ = false;
};
