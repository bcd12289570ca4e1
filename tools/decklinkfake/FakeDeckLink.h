// A scriptable fake of DeckLink cards behind the encoder's card interfaces
// (capture/decklink/DeckLinkApi.h): the cards, their display modes and, per input, a timeline
// of what the signal does. It is not part of the encoder: tests link it and install it as the
// provider (FakeDeckLinkInstall), and the loadable module built from it reads a script file
// (README.md beside this file).
//
// Streams call back on a thread of the fake ("FakeDeckLink") at the enabled mode's rate. Every
// frame, packet and timecode object the fake hands out is counted while it lives, so a test can
// check that every reference came back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "capture/decklink/DeckLinkApi.h"

namespace fakedl {

// A display mode of the fake's cards.
struct FakeMode {
  BMDDisplayMode mode;
  const char* name;
  long width;
  long height;  // rows of the card's frames (486 for NTSC)
  BMDTimeValue duration;
  BMDTimeScale scale;
  BMDFieldDominance dominance;
  BMDDisplayModeFlags flags;
};
// The modes every card has unless its own list says otherwise.
const std::vector<FakeMode>& StandardModes();
// Modes a card has only when its own list names them: 8K, larger than the encoder codes.
const std::vector<FakeMode>& ListedOnlyModes();
// The mode of that code in the standard list or the listed-only one, or null.
const FakeMode* FindMode(BMDDisplayMode mode);

struct FakeSignal {
  BMDDisplayMode mode = 0;  // 0: nothing connected; bmdModeUnknown: locked to a signal of no known mode
  bool rgb = false;
  bool dual3d = false;
};

enum class FakeEventKind {
  kLoss,        // frames without input source from here
  kReturn,      // the signal is back
  kModeChange,  // the signal takes another mode (with the format-change callback when asked)
  kSkip,        // count frames are not delivered: stream times jump over them
};
struct FakeEvent {
  uint64_t atFrame = 0;  // frames of the stream counted from 0
  FakeEventKind kind = FakeEventKind::kLoss;
  FakeSignal signal;      // kModeChange
  bool callback = true;   // kModeChange: call VideoInputFormatChanged (when detection was enabled)
  uint64_t count = 0;     // kSkip
};

struct FakeAnc {
  uint8_t did;
  uint8_t sdid;
  uint32_t line;
  uint32_t bytes;  // UInt16 payload bytes
};

// Timecode kinds a frame carries (bit mask).
constexpr uint32_t kFakeRp188 = 1, kFakeVitc = 2, kFakeVitc2 = 4, kFakeSerial = 8;

struct FakeInput {
  BMDVideoConnection connection = bmdVideoConnectionSDI;
  FakeSignal signal;
  std::vector<FakeEvent> timeline;
  int firstFrameDelayMs = 0;
  bool noCallbacks = false;
  bool firstFrameOnly = false;  // the stream delivers its first frame and then nothing
  int enableSucceeds = -1;  // EnableVideoInput calls that succeed before the rest fail; -1 all
  bool startFails = false;
  bool oversizedFirstAudio = false;  // the first packet of a stream holds 5/3 of a frame period
  uint32_t timecodes = 0;
  bool dropFrame = false;
  std::vector<FakeAnc> vanc;
  bool noExtension = false;  // 3D frames without their 3D extension
  bool noRightEye = false;   // the extension gives no right eye
};

struct FakeCard {
  std::string model = "DeckLink Fake";
  bool hasPersistentId = true;
  int64_t persistentId = 0x1000;
  bool hasAttributes = true;
  bool hasStatus = true;
  bool busy = false;
  int64_t maxChannels = 16;
  bool formatDetection = false;
  bool statusLocksSignal = true;  // the status interface reports the lock and the detected mode
  bool dualLink = false;
  bool quadLink = false;
  bool hdr = false;
  int64_t deviceInterface = bmdDeviceInterfacePCI;
  bool switchFails = false;        // SetInt of the input connection fails
  bool overrideReadsWrong = false;  // the 3D payload override reads back the other value
  std::vector<BMDDisplayMode> modes;  // empty: the standard modes
  std::vector<FakeInput> inputs;      // analogue connections count as inputs of the card too
};

// What the fake has seen and handed out.
struct FakeCounters {
  int64_t objectsAlive = 0;     // frames, packets, timecodes, iterators and modes alive
  int64_t framesAlive = 0;      // video frames alive (left and right eyes)
  int64_t framesDelivered = 0;  // frames handed to a callback
  int64_t formatChanges = 0;    // VideoInputFormatChanged calls
  int64_t streamsStarted = 0;
  int64_t callbacksAfterStop = 0;  // calls into a callback after StopStreams or SetCallback (null) returned
};

// Replaces the cards (streams of the old ones must be stopped).
void FakeDeckLinkSetCards(const std::vector<FakeCard>& cards);
// The input's signal changes while a stream may run, at its next frame: a new mode comes at
// once in the frames' size (with the format-change callback when detection is enabled), mode 0
// gives frames without input source.
void FakeDeckLinkSetSignal(int card, int input, const FakeSignal& signal);
// The version the API information reports (0: none, GetInt fails).
void FakeDeckLinkSetVersion(int64_t version);
FakeCounters FakeDeckLinkCounters();
// The connection the card has selected, its last enabled pixel format and channel count.
BMDVideoConnection FakeDeckLinkSelectedConnection(int card);
BMDPixelFormat FakeDeckLinkEnabledPixelFormat(int card);
BMDVideoInputFlags FakeDeckLinkEnabledFlags(int card);
uint32_t FakeDeckLinkEnabledChannels(int card);
// Installs the fake as the provider of the card interfaces.
void FakeDeckLinkInstall();
const DeckLinkProvider* FakeDeckLinkProvider();

// Row bytes of a frame in the pixel format.
long FakeRowBytes(BMDPixelFormat format, long width);
// Frame `number` of the generated test clip (tools/testclip), width x height, in the pixel format
// with that many row bytes; RGB formats carry its luma as grey. Other formats and odd
// widths are left as they are.
void FakeDrawClipPicture(BMDPixelFormat format, long width, long height, long rowBytes, uint64_t number,
                         uint8_t* bytes);
// The clip's sound at a frame rate of scale / duration: its click in channel 0 at the first
// sample of every frame whose top-left square is white, the other channels silent.
int16_t FakeClipSoundSample(BMDTimeValue duration, BMDTimeScale scale, uint64_t sample, uint32_t channel);
// Loads a script file (README.md) into cards; false with the reason.
bool FakeDeckLinkLoadScript(const std::string& path, std::vector<FakeCard>* cards, std::string* reason);

}  // namespace fakedl
