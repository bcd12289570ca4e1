/*
 * Fills a frame's raw data by the chain's Dolby mode and decodes it when DolbyOnceASecond says so.
 * In modes 2 and 3 the search and the CRC checks run on each frame; only the decoding into the
 * record is thinned out. A frame that yields nothing in these modes clears the record's version
 * even between two decodes.
 */
#include "capture/metadata/DolbyPick.h"

#include "capture/CaptureFrameSet.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/metadata/DolbyInfo.h"
#include "capture/metadata/DolbyParity.h"
#include "capture/metadata/DolbyTunnel.h"
#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "CAPT";

uint32_t g_PickCount = 0;  // under the capture mutex

// Mode 1: the first line of the first plane, when it fits whole.
void PickFirstLine(const CapFrame& frame, CRawData* raw) {
  if (frame.planeY && frame.rowBytes > 0) raw->Put(frame.planeY, frame.rowBytes);
  raw->rawKind = kRawKindPictureLine;
}

void PickTunnelled(const CapFrame& frame, CRawData* raw, bool decode) {
  const uint32_t length = DolbyTunnelPeekLength(frame);
  // The picture announces this length, so it is held to the room in raw before anything is
  // extracted.
  if (length > 99 && length <= raw->Free()) DolbyTunnelExtract(frame, length, raw);
  if (raw->Count() == 0) {
    DolbyInfoClearVersion();
    return;
  }
  raw->rawKind = kRawKindTunnel;
  if (decode) DolbyProcessMetadata(raw->Data(), uint32_t(raw->Count()));
}

// True when a payload was found.
bool PickParity(const CapFrame& frame, CRawData* raw, bool decode) {
  if (frame.format.bits != 10) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Unsupported scrambling format");
    DolbyInfoClearVersion();
    return false;
  }
  // Nothing carries over between frames, since DolbyParityExtract resets it first.
  static DolbyPacketParser parser;  // under the capture mutex
  if (!DolbyParityExtract(frame, &parser) || !raw->Put(parser.payload.Data(), parser.payload.Count())) {
    DolbyInfoClearVersion();
    return false;
  }
  raw->rawKind = kRawKindParity;
  if (decode) DolbyDecodeMetadata(raw->Data(), size_t(raw->Count()));
  return true;
}

}  // namespace

bool DolbyOnceASecond(uint32_t n, int32_t rate) {
  // 59940 rounds to 60, so frames 0, 60 and 120 decode. A rate below 500 gives 0, which must not
  // reach the modulo.
  const int64_t perSecond = (int64_t(rate) + 500) / 1000;
  return perSecond <= 0 || n % uint64_t(perSecond) == 0;
}

void CapPickDolbyMetadata(const CapFrame* frame, CRawData* raw) {
  CaptureFrontState& state = CaptureFront();
  raw->Reset();
  const int32_t rate = CaptureFormatsNow().stream.rate;
  const bool decode = DolbyOnceASecond(g_PickCount++, rate);
  bool tunnel = false;
  if (frame) {
    switch (state.dolbyMode.load()) {
      case 1:
        PickFirstLine(*frame, raw);
        break;
      case 2:
        PickTunnelled(*frame, raw, decode);
        break;
      case 3:
        tunnel = PickParity(*frame, raw, decode);
        break;
      default:
        break;
    }
  }
  // Written on every call, so a null frame or another mode takes the flag back to 0.
  std::lock_guard<std::mutex> hold(ChainFormatsLock());
  state.convert.Tunnel = tunnel ? 1 : 0;
}
