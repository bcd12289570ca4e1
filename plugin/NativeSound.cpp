#include "plugin/NativeSound.h"

namespace quorplug {

// This build records no host sound: the pacing thread runs video only.
CSoundCap* OpenNativeSound(CSoundCapCallback*) { return nullptr; }

void CloseNativeSound(CSoundCap* capture) {
  if (!capture) return;
  capture->StopCap();
  capture->Process();
}

}  // namespace quorplug
