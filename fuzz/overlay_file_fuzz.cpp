// The overlay picture is a file a control-socket client uploads. The first byte picks the file
// type (0 PNG, 1 BMP, 2 TIFF, modulo 3) and the target's sampling and colour model, the rest is
// the file. The overlay either refuses the file or publishes an 8-bit frame of the target's size,
// sampling and colour model, which then blends into a picture of that size without reading or
// writing outside either.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "FuzzScratchFolder.h"
#include "capture/video/FileOverlay.h"
#include "common/MemoryProfile.h"
#include "frames/OverlayBlend.h"
#include "framework/Modules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {".png", ".bmp", ".tif"};
  const std::string name = FuzzScratchFolder("overlay_fuzz") + "/picture" + kExtensions[data[0] % 3];
  const char* path = name.c_str();
  FILE* file = fopen(path, "wb");
  if (!file) return 0;
  fwrite(data + 1, 1, size - 1, file);
  fclose(file);

  MemoryProfile profile;
  CProfSect section(&profile);
  Modules::ModuleRegistry registry;
  {
    CFileOverlay overlay(&registry);
    overlay.ModuleCreate(&section, nullptr);
    VideoFrameFormat target;
    target.width = 40;
    target.height = 22;
    target.sampling = (data[0] / 3) % 3;
    target.model = target.sampling == 2 ? (data[0] / 9) % 2 : 0;
    target.bits = 12;
    overlay.Configure(target);
    overlay.SetFile(path, 1);
    overlay.Step();  // the worker's step, on this thread
    if (const CVideoFrame* frame = overlay.LockFrame()) {
      Check(frame->format.width == target.width && frame->format.height == target.height);
      Check(frame->format.sampling == target.sampling && frame->format.model == target.model);
      Check(frame->format.bits == 8);
      std::vector<uint16_t> y(40 * 22), u(40 * 22), v(40 * 22);
      BlendOverlayRows(y.data(), u.data(), v.data(), 40, 22, 0, 12, frame);
      overlay.UnlockFrame();
    }
    overlay.ModuleClose();
    overlay.ModuleDestroy();
  }
  unlink(path);
  return 0;
}
