// The effect's render and identity actions against whatever a host passes in: image bounds of
// Source and Output, the render window, time and scale, pixel depths and components, the
// thumbnail and connected flags and the transport switch, several renders per input through the
// test host. Every action returns a status; no image stays fetched and no frame stays being
// packed. The transport client finds no link (its mapper maps nothing), so renders take cache
// frames.
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "plugin/Quorvel.h"
#include "plugin/QuorvelEffect.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

class NoLinkMapper : public QuorMapper {
 public:
  quor::Region Map(const char*, uint64_t) override { return {}; }
  void Unmap(const quor::Region&) override {}
};

struct FuzzHost {
  NoLinkMapper mapper;
  ofxhost::Host* host = nullptr;
  FuzzHost() {
    quorplug::QuorvelConfigure(&mapper, nullptr, nullptr);
    host = new ofxhost::Host(OfxGetPlugin(0));  // kept for the program's life, as a host keeps it
    Check(host->Load() == kOfxStatOK);
    Check(host->Describe() == kOfxStatOK);
  }
};

const char* const kDepths[] = {kOfxBitDepthFloat, kOfxBitDepthShort, kOfxBitDepthHalf, kOfxBitDepthByte, "", "junk"};
const char* const kComponents[] = {kOfxImageComponentRGBA, kOfxImageComponentRGB, kOfxImageComponentAlpha, "", "x"};

OfxRectI RectFrom(const uint8_t* p) { return OfxRectI{int8_t(p[0]), int8_t(p[1]), int8_t(p[2]), int8_t(p[3])}; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzHost fuzz;
  ofxhost::Host& host = *fuzz.host;
  ofxhost::HostEffect* effect = host.CreateInstance(32, 16, 25);
  Check(effect != nullptr);
  constexpr size_t kStep = 20;
  for (size_t at = 0; at + kStep <= size && at < 16 * kStep; at += kStep) {
    const uint8_t* p = data + at;
    host.Clip(effect, "Source").bounds = RectFrom(p);
    host.Clip(effect, "Output").bounds = RectFrom(p + 4);
    host.SetClipFormat(effect, "Source", kDepths[p[12] % 6], kComponents[p[13] % 5]);
    host.SetClipFormat(effect, "Output", kDepths[(p[12] >> 4) % 6], kComponents[(p[13] >> 4) % 5]);
    host.Clip(effect, "Source").props.SetInt(kOfxImageClipPropConnected, p[14] & 1);
    host.Clip(effect, "Source").props.SetInt(kOfxImageClipPropThumbnail, (p[14] >> 1) & 1);
    if (p[14] & 4) host.ParamChanged(effect, "enableTransport", (p[14] >> 3) & 1);
    ofxhost::Host::RenderArgs args;
    int16_t time = 0;
    std::memcpy(&time, p + 15, 2);
    args.time = time;
    args.scale = p[17] & 1 ? 1.0 : 0.5;
    args.window = RectFrom(p + 8);
    args.sequence = p[18] & 1;
    host.IsIdentity(effect, args.time, args.scale);
    host.Render(effect, args);
    Check(host.OutstandingImages() == 0);
    Check(quorplug::Factory()->FramesBeingPacked() == 0);
  }
  Check(host.DestroyInstance(effect) == kOfxStatOK);
  Check(quorplug::Factory()->QueueSnapshot().empty());
  return 0;
}
