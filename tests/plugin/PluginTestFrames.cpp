#include "PluginTestFrames.h"

#include <cstdlib>

quorplug::QuorvelFrame PluginHeapFrame(std::vector<uint8_t>& storage, VideoPack pack, int width, int height) {
  quorplug::QuorvelFrame frame;
  frame.pack = pack;
  frame.width = width;
  frame.height = height;
  frame.rowBytes = int32_t(VideoPackBytes(pack, uint32_t(width)));
  frame.size = frame.rowBytes * height;
  storage.assign(size_t(frame.size), 0xEE);
  frame.data = storage.data();
  frame.inUse = true;
  return frame;
}

const TempDir& PluginOpenClFolder() {
  static TempDir* folder = [] {
    auto* made = new TempDir;
    setenv("POCL_CACHE_DIR", made->Path().c_str(), 1);
    setenv("POCL_KERNEL_CACHE", "0", 1);
    return made;
  }();
  return *folder;
}
