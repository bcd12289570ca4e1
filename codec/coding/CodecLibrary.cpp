#include "codec/coding/CodecLibrary.h"

#include "codec/coding/ZemlInit.h"
#include "framework/xml/Profile.h"

namespace {

// The built-in codec: its generation and version, until its descriptor carries them.
constexpr int kBuiltInGeneration = 5;
constexpr uint32_t kBuiltInCodecVersion = 5102;

}  // namespace

uint32_t CodecLibVersion() { return kBuiltInCodecVersion; }

int SelectCodecLibrary() {
  // Generation 5 is the only library there is: any other stored choice leaves it in use.
  (void)g_ProfSect.GetInt("ZemlVer", kBuiltInGeneration);
  return ZemlInit();
}
