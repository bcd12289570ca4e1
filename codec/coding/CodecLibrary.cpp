#include "codec/coding/CodecLibrary.h"

#include "codec/coding/ZemlInit.h"
#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kVersionKey = "ZemlVer";
// A generation that was never stored as a choice.
constexpr int kRetiredGeneration = 3;

}  // namespace

const ZemlCodecDesc kZemlCodecDesc5 = {
    5102,
    5,
    uint32_t(zeml5::kSampling444),
    12,
    uint32_t(zeml5::kMaxSliceWidth),
    uint32_t(zeml5::kMaxSliceHeight),
    uint32_t(zeml5::kMaxSlicePixels),
    8,
    uint32_t(zeml5::kMaxFrameBytes),
    uint32_t(zeml5::kMaxPackets),
    uint32_t(zeml5::kMaxPacketBytes),
    ZemlInit,
    zeml5::NearestSliceSizeUp,
    zeml5::NearestSliceSizeDown,
    zeml5::GetPacketIndex,
    zeml5::IsLastPacket,
    zeml5::IsPacketSizeValid,
    zeml5::DepacketizeFrame,
    zeml5::ParseFrameHeader,
    CreateZemlDecoder,
};

const ZemlCodecDesc* g_ActiveCodec = &kZemlCodecDesc5;

int SelectCodecLibrary() {
  if (g_ProfSect.GetInt(kVersionKey, int(g_ActiveCodec->generation)) == int(kZemlCodecDesc5.generation)) {
    g_ActiveCodec = &kZemlCodecDesc5;
  }
  return g_ActiveCodec->init();
}

int SetCodecLibraryVersion(int generation) {
  if (generation == int(g_ActiveCodec->generation) || generation == kRetiredGeneration) return 0;
  g_ProfSect.SetInt(kVersionKey, generation);
  return 1;
}

int CodecLibVersion() { return int(g_ActiveCodec->version); }
int CodecLibLevel() { return int(g_ActiveCodec->generation); }
int CodecLibMajor() { return int(g_ActiveCodec->version / 100); }
int CodecLibMaxSampling() { return int(g_ActiveCodec->maxSampling); }
int CodecLibMaxBitDepth() { return int(g_ActiveCodec->maxBitDepth); }
int CodecLibMaxWidth() { return int(g_ActiveCodec->maxSliceWidth); }
int CodecLibMaxHeight() { return int(g_ActiveCodec->maxSliceHeight); }
int CodecLibMaxPixels() { return int(g_ActiveCodec->maxSlicePixels); }
int CodecLibMaxSlices() { return int(g_ActiveCodec->maxSlices); }
int CodecLibMaxFrameBytes() { return int(g_ActiveCodec->maxFrameBytes); }
int CodecLibMaxPackets() { return int(g_ActiveCodec->maxPackets); }
int CodecLibMaxPacketBytes() { return int(g_ActiveCodec->maxPacketBytes); }

int CodecLibNearestSizeUp(int n, int unused) { return g_ActiveCodec->nearestSizeUp(n, unused); }
int CodecLibQuery(int n, int unused) { return g_ActiveCodec->nearestSizeDown(n, unused); }
int CodecLibPacketIndex(const uint8_t* packet) { return g_ActiveCodec->packetIndex(packet); }
int CodecLibIsLastPacket(const uint8_t* packet) { return g_ActiveCodec->isLastPacket(packet); }
int CodecLibIsPacketSizeValid(const uint8_t* packet) { return g_ActiveCodec->isPacketSizeValid(packet); }
int CodecLibDepacketize(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                        const int32_t* packetLengths) {
  return g_ActiveCodec->depacketize(record, capacity, count, packets, packetLengths);
}
int CodecLibParseHeader(const uint8_t* record, int* type, int* width, int* height, int* flag) {
  return g_ActiveCodec->parseHeader(record, type, width, height, flag);
}
ZemlDecompress* CodecLibCreateDecoder() { return g_ActiveCodec->createDecoder(); }
