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

namespace {

// The folder goes at exit with what PoCL left in it (it leaves an empty file from every build);
// PoCL copied the setting when it started and keeps nothing of this object.
struct OpenClSettings {
  TempDir folder;
  OpenClSettings() {
    setenv("POCL_CACHE_DIR", folder.Path().c_str(), 1);
    setenv("POCL_KERNEL_CACHE", "0", 1);
  }
};

}  // namespace

const TempDir& PluginOpenClFolder() {
  static const OpenClSettings settings;
  return settings.folder;
}
