// The codec library in use, as the rest of the program sees it: one constant descriptor with
// the codec's limits and its stateless services, reached through the active-descriptor pointer
// by the accessors and forwarders below. The slice interface (Slice.h and its units) is called
// directly, not through here.
#pragma once

#include <cstdint>

class ZemlDecompress;

// The codec's limits and entry points. Only generation 5 exists.
struct ZemlCodecDesc {
  uint32_t version;         // library version x 1000 (5102 is 5.102)
  uint32_t generation;      // compared with "ZemlVer", shown as "ZEM-L%u"
  uint32_t maxSampling;     // highest chroma type: 0 4:2:0, 1 4:2:2, 2 4:4:4
  uint32_t maxBitDepth;
  uint32_t maxSliceWidth;   // pixels
  uint32_t maxSliceHeight;  // lines
  uint32_t maxSlicePixels;
  uint32_t maxSlices;       // per picture
  uint32_t maxFrameBytes;   // largest coded slice frame payload
  uint32_t maxPackets;      // per coded slice frame
  uint32_t maxPacketBytes;
  int (*init)();
  int (*nearestSizeUp)(int n, int unused);
  int (*nearestSizeDown)(int n, int unused);
  int (*packetIndex)(const uint8_t* packet);
  int (*isLastPacket)(const uint8_t* packet);
  int (*isPacketSizeValid)(const uint8_t* packet);
  int (*depacketize)(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                     const int32_t* packetLengths);
  int (*parseHeader)(const uint8_t* record, int* type, int* width, int* height, int* flag);
  ZemlDecompress* (*createDecoder)();
};

// The generation-5 descriptor, and the active one (it, from program load).
extern const ZemlCodecDesc kZemlCodecDesc5;
extern const ZemlCodecDesc* g_ActiveCodec;

// Picks the codec library by the key "ZemlVer" (default: the active generation, 5; any other
// stored value leaves generation 5 in use) and runs its init entry; returns that result.
// Called once by main, after the modules and before the pixel-kernel probe.
int SelectCodecLibrary();
// Stores generation under "ZemlVer" for the next start and returns 1; returns 0 and stores
// nothing when it is the active generation or 3.
int SetCodecLibraryVersion(int generation);

// Fields of the active descriptor.
int CodecLibVersion();
int CodecLibLevel();  // generation
int CodecLibMajor();  // version / 100
int CodecLibMaxSampling();
int CodecLibMaxBitDepth();
int CodecLibMaxWidth();
int CodecLibMaxHeight();
int CodecLibMaxPixels();
int CodecLibMaxSlices();
int CodecLibMaxFrameBytes();
int CodecLibMaxPackets();
int CodecLibMaxPacketBytes();

// Entries of the active descriptor, arguments passed unchanged.
int CodecLibNearestSizeUp(int n, int unused);
// The width the codec codes for a candidate width (nearestSizeDown).
int CodecLibQuery(int n, int unused);
int CodecLibPacketIndex(const uint8_t* packet);
int CodecLibIsLastPacket(const uint8_t* packet);
int CodecLibIsPacketSizeValid(const uint8_t* packet);
int CodecLibDepacketize(uint8_t* record, int32_t capacity, int count, const uint8_t* const* packets,
                        const int32_t* packetLengths);
int CodecLibParseHeader(const uint8_t* record, int* type, int* width, int* height, int* flag);
// A new decoder (the codec initialised first when it was not); the caller deletes it.
ZemlDecompress* CodecLibCreateDecoder();
