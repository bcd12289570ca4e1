// The plug-in's transport client: the writer side of the Quorvel shared-memory link (its format
// in capture/quorvel/QuorvelWire.h). One connection for the whole plug-in process: it finds the
// command object that the encoder created, asks to be accepted, maps the picture slots and sound
// blocks, hands out transport frames (a slot, or a heap cache frame while the link is down) for
// the packers to fill, and posts pictures, repeats, on-hold and sound.
//
// The connection runs through six states inside the post and connect calls, so each post checks
// the link and rebuilds it when the encoder changed it: 0 offline, 1 request sent, 2 accepted
// (attaching), 3 connected, 4 re-attach (waiting for slot frames in use), 5 link lost.
//
// Everything the encoder's side left in the shared memory is checked before it is used: the
// layout words must be the format's own before anything is mapped, each object must be as large
// as mapped (QuorShmMapper), and indexes come from the client's own counts.
//
// Locking: one transport mutex, taken by connect, disconnect, frame allocation, release, counts
// and posts, never held across another of them. The sound buffer, the descriptors and the
// requirement getters take no lock: the pacing thread owns the sound buffer and the descriptors
// (and the plug-in's load, before that thread exists).
#pragma once

#include <cstdint>

#include "capture/quorvel/QuorvelWriter.h"
#include "frames/VideoPack.h"

namespace quorplug {

// One transport frame: a picture slot's record, or a cache frame on the heap.
struct QuorvelFrame {
  uint32_t reserved0 = 0;
  double time = 0;  // render time in seconds, set by the renderer
  uint64_t reserved1 = 0;
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* data = nullptr;  // where the picture goes: slot byte 4, or the cache frame's block
  int32_t size = 0;         // height x row bytes
  VideoPack pack = 0;
  int32_t rowBytes = 0;
  uint32_t timecode = 0;
  uint8_t* base = nullptr;  // the slot's mapping (or the cache frame's block)
  uint64_t length = 0;      // the mapping's length
  int32_t slot = -1;
  bool inUse = false;
  bool cache = false;
  bool freeAtRelease = false;  // a cache frame whose block goes when it is given back (unload)

  const uint8_t* Data() const { return data; }
  uint8_t* Data() { return data; }
  int32_t Size() const { return size; }
  VideoPack Pack() const { return pack; }
  int32_t RowBytes() const { return rowBytes; }

  // The timecode word: bit 31 present, bit 30 drop frame, bit 22 field, then hours, minutes,
  // seconds and frames (ORed in unmasked, as the link's word is defined).
  void SetLtc(uint32_t hours, uint32_t minutes, uint32_t seconds, uint32_t frames, uint32_t field, bool dropFrame);
  // Copies a picture in: the whole size when srcRowBytes is 0 or equals the frame's row bytes,
  // else height rows of the smaller row length.
  void PushVideoData(const void* src, int32_t srcRowBytes);
  // Describes another picture in the same memory: pack, size, row bytes (the pack's when 0), size
  // and timecode 0, when height x row bytes is not 0 and fits the mapping (length - 4); returns
  // whether it did.
  bool SetFormat(VideoPack newPack, int newWidth, int newHeight, int newRowBytes);
};

// The name the effect uses for a frame it re-describes.
using FullFrame = QuorvelFrame;

constexpr uint64_t kCacheFrameBytes = 70779904;  // a 4096 x 2160 picture of 8 bytes per pixel + 1024

// Descriptor values of the video stream.
enum QuorvelRange { kQuorvelRangeUnset = -1, kQuorvelRangeFull = 0, kQuorvelRangeNarrow = 1 };
using QuorvelTrans = int32_t;  // -1 unset, else the transfer codes 0 to 6
using QuorvelYuv = int32_t;    // 0 default matrix
using QuorvelGamut = int32_t;  // 0 default, else a colorimetry code below 10

enum QuorvelAudioType { kQuorvelS16 = 0, kQuorvelS32 = 1, kQuorvelFloat = 2, kQuorvelDouble = 3 };

// Whether the encoder takes the pictures posted. It tells so in its required format's size and rate:
// once it has read a picture post they are the picture's own when it took it, and another format
// (what it codes) when it refused it. A refusal begins after a few picture posts in a row were
// read and answered with another format; it ends at the first one answered with its own.
struct QuorvelRefusal {
  bool refused = false;
  uint32_t count = 0;  // refusals begun since the plug-in was loaded: each new one raises it
  int width = 0;       // the pictures refused (the descriptor's size and rate)
  int height = 0;
  double rate = 0;
  int codedWidth = 0;  // what the encoder codes instead
  int codedHeight = 0;
  double codedRate = 0;
};
QuorvelRefusal QuorvelPictureRefusal();

// Connection.
bool QuorvelConnect();
void QuorvelDisconnect();
bool QuorvelIsConnected();
bool QuorvelIsActive();
bool QuorvelCollectsFrames();
int QuorvelConnState();

// The encoder's requirements, from the copies refreshed at each confirmed check.
bool QuorvelHoldResolution();
bool QuorvelRestartOnSyncLoss();
bool QuorvelNeedVideo();
bool QuorvelNeedSound();
bool QuorvelMutePlayback();
uint32_t QuorvelDebugReserved0();
bool QuorvelRequiredResolution(int* width, int* height, double* rate, int* scan);
int QuorvelRequiredBitwidth();
bool QuorvelRequiredRgb();
void QuorvelRequiredSound(int* channels, int* rate);

// Descriptors.
void QuorvelClearVideoFormat();
void QuorvelSetVideoFormat(int width, int height, double rate, bool interlaced, bool rgb, int bits);
void QuorvelSetInfoRange(QuorvelRange range);
void QuorvelSetInfoTrans(QuorvelTrans transfer);
void QuorvelSetInfoYuv(QuorvelYuv matrix);
void QuorvelSetInfoGamut(QuorvelGamut gamut);
void QuorvelSetAudioFormat(int channels, int rate);
int QuorvelAudioChannels();
int QuorvelAudioRate();

// Frames.
QuorvelFrame* QuorvelAllocVideoFrame(VideoPack pack, int width, int height, int rowBytes);
QuorvelFrame* QuorvelAllocCacheFrame(VideoPack pack, int width, int height, int rowBytes);
bool QuorvelIsCacheFrame(const QuorvelFrame* frame);
// Frees the cache frames' heap blocks (the plug-in's unload): at once for a frame not in use, at
// its release for one a packer still holds. A later QuorvelAllocCacheFrame takes a new block.
void QuorvelFreeCacheFrames();
// The cache frames holding a heap block.
int QuorvelCacheFrameBlocks();
void QuorvelReleaseVideoFrame(QuorvelFrame* frame);
int QuorvelCountOfFreeFrames();
int QuorvelTotalCountFrames();
void QuorvelUpdateRequiredBuffers(int n);

// Posts; true when written. Time in seconds.
bool QuorvelSendNew(double time, QuorvelFrame* frame);
bool QuorvelSendCopy(double time, QuorvelFrame* frame);
bool QuorvelSendStop(double time, QuorvelFrame* frame);
bool QuorvelSendSkip(double time);
bool QuorvelSendDrop(double time);
bool QuorvelSendOnHold();
// Appends sound to the buffer in the descriptor's channel count; returns the frames taken.
int QuorvelPrebuffAudio(double time, const void* samples, int channels, int frames, QuorvelAudioType type);
// Posts the buffered sound, at most what one block holds; the rest stays for the next post.
bool QuorvelSendAudioBuffer();
// Sample frames and stamp of the sound buffer.
int QuorvelBufferedAudioFrames();
double QuorvelBufferedAudioStamp();

// Where the client finds the link: the mapper (null: POSIX shared memory), the name prefix (null:
// "/") and the millisecond clock (null: timeGetTime). Resets every state to the initial values of
// a fresh load (without posting anything); tests call it between cases.
void QuorvelConfigure(QuorMapper* mapper, const char* prefix, uint32_t (*clock)());

}  // namespace quorplug
