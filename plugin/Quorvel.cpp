/*
 * Runs the client's end of the link as a state machine over one global record, g_quor.
 * CheckConnection steps from finding the command object through request, acceptance and mapping to
 * connected, and compares the header with what it mapped on each later pass. When the header
 * changes, it waits until no slot frame is in use before it unmaps and maps again. Each confirmed
 * pass copies the encoder's wishes into atomic words, which the requirement getters read without
 * the transport mutex. The helpers that read or write the command object need it mapped, so a
 * disconnect is posted before the shares are dropped.
 */
#include "plugin/Quorvel.h"

#include <algorithm>
#include <cstdarg>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "framework/system/SystemClock.h"
#include "plugin/PluginLog.h"
#include "plugin/QuorvelState.h"

namespace quorplug {

using quor::Region;

namespace {
// The millisecond count wraps at 32 bits, so intervals are taken as unsigned differences.
uint32_t DefaultClock() { return uint32_t(timeGetTime()); }
}  // namespace

// ResetValues draws the connection id from clock(), so the clock must be set in the initialiser
// list, before the body runs.
QuorvelClient::QuorvelClient() : clock(DefaultClock) { ResetValues(); }

QuorvelClient g_quor;

namespace {

constexpr const char* kTag = "LNKC";

void LogUnmapFailure(int error) { LogPrint(5, LogTimer(), kTag, "munmap ERR %i - %s", error, strerror(error)); }

}  // namespace

// A region has to be unmapped by the mapper that mapped it. That is why QuorvelConfigure drops all
// shares before it changes g_quor.mapper.
QuorMapper& QuorvelMapper() {
  static QuorShmMapper shm(LogUnmapFailure);
  return g_quor.mapper ? *g_quor.mapper : shm;
}

namespace {

constexpr uint32_t kOfflineRetryMs = 500;
// QuorvelIsActive holds only while the last sync is less than this old.
constexpr uint32_t kActiveMs = 200;

void Log(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Text beyond 4095 characters is cut. It goes on as an argument of "%s", so a percent sign in it
// is not read as a format a second time.
void Log(int level, const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  LogPrint(level, LogTimer(), kTag, "%s", text);
}


// The format receives the prefix first and the index second; a name is cut at 299 characters.
std::string ObjectName(const char* format, int index) {
  char name[300];
  snprintf(name, sizeof(name), format, g_quor.prefix.c_str(), index);
  return name;
}

// A region without a base does not reach the mapper, and the reset leaves it that way, so closing
// the same region twice is harmless.
void CloseArea(Region* area) {
  if (area->base) QuorvelMapper().Unmap(*area);
  *area = {};
}

uint32_t HeaderWord(uint32_t offset) { return quor::LoadWord(g_quor.cmd, offset); }

// The counts as the client maps them: a header above 32 slots or 2 blocks counts as 32 or 2, so
// that such a header does not look changed at every check (which would re-map for ever).
uint32_t HeaderSlots() { return std::min<uint32_t>(HeaderWord(quor::kOffSlotCount), quor::kMaxSlots); }
uint32_t HeaderBlocks() { return std::min<uint32_t>(HeaderWord(quor::kOffBlockCount), quor::kMaxBlocks); }

// The words that fix where everything lies: the format's own values, or the link is not one
// this client can write.
bool LayoutIsTheFormats() {
  return HeaderWord(quor::kOffSlotSize) == quor::kSlotSize && HeaderWord(quor::kOffBlockSize) == quor::kBlockSize &&
         HeaderWord(quor::kOffConnectOffset) == quor::kOffConnectTag &&
         HeaderWord(quor::kOffVideoOffset) == quor::kOffVideo && HeaderWord(quor::kOffSoundOffset) == quor::kOffSound &&
         HeaderWord(quor::kOffLogOffset) == quor::kOffLog;
}

// The tag is stored first and the id last with release order: a reader that acquires the new id
// also sees the tag.
void WriteConnectRequest() {
  quor::StoreWord(g_quor.cmd, quor::kOffConnectTag, quor::kTagAvid);
  quor::ReleaseWord(g_quor.cmd, quor::kOffConnectId, g_quor.connectUin);
}

// Both words must match, since an acceptance with the right tag may carry another client's id.
bool AcceptedIsOwn() {
  return quor::AcquireWord(g_quor.cmd, quor::kOffAcceptedTag) == quor::kTagAvid &&
         quor::LoadWord(g_quor.cmd, quor::kOffAcceptedId) == g_quor.connectUin;
}

// Word i comes from byte offset + 4 * i. The targets are atomic because the getters read them
// while a check may be writing.
void CopyIn(std::atomic<uint32_t>* to, uint32_t offset, uint32_t words) {
  for (uint32_t i = 0; i < words; ++i) to[i] = quor::LoadWord(g_quor.cmd, offset + 4 * i);
}

// The sound words lie directly behind the required video words, hence the offset of 4 bytes for
// each of those.
void RefreshCopies() {
  CopyIn(g_quor.lastState, quor::kOffEncoderClock, kStateWords);
  CopyIn(g_quor.lastVideo, quor::kOffRequired, quor::kRequiredWords);
  CopyIn(g_quor.lastSound, quor::kOffRequired + 4 * quor::kRequiredWords, kSoundWords);
}

bool AnyMapped() {
  for (const Region& r : g_quor.mapPic)
    if (r.base) return true;
  for (const Region& r : g_quor.mapSnd)
    if (r.base) return true;
  return false;
}

// Clears what points into the mapping and leaves inUse alone, because the frame's holder still has
// to give it back.
void ForgetSlotFrame(QuorvelFrame& frame) {
  frame.data = nullptr;
  frame.base = nullptr;
  frame.length = 0;
  frame.slot = -1;
}

// Unmaps every slot whose frame is not in use and every sound block; true when nothing stays
// mapped, and then the counts become 0.
bool DetachAllData() {
  for (int i = 0; i < quor::kMaxSlots; ++i) {
    // Somebody may still be packing into or reading this slot. It stays mapped, the call returns
    // false, and a later check tries again.
    if (g_quor.frames[i].inUse) continue;
    CloseArea(&g_quor.mapPic[i]);
    ForgetSlotFrame(g_quor.frames[i]);
  }
  for (Region& block : g_quor.mapSnd) CloseArea(&block);
  if (AnyMapped()) return false;
  // With numPic at 0 the attaching state cannot take its "not changed" path, so the buffers are
  // mapped anew.
  g_quor.numPic = g_quor.numSnd = 0;
  return true;
}

// Forgets the command object and unmaps everything, in use or not.
void DropAllShares() {
  for (int i = 0; i < quor::kMaxSlots; ++i) {
    CloseArea(&g_quor.mapPic[i]);
    ForgetSlotFrame(g_quor.frames[i]);
  }
  for (Region& block : g_quor.mapSnd) CloseArea(&block);
  CloseArea(&g_quor.cmd);
  g_quor.numPic = g_quor.numSnd = 0;
  ForgetVerdict();
}

// Fills the video box first and raises its ready word last with release order, so whoever acquires
// that word sees the whole command. The command object must still be mapped.
void PostDisconnect() {
  const uint32_t box = quor::kOffVideo;
  quor::StoreWord(g_quor.cmd, box + quor::kVideoCommand, quor::kCommandDisconnect);
  quor::StoreWord(g_quor.cmd, box + quor::kVideoTag, quor::kTagAvid);
  quor::StoreWord(g_quor.cmd, box + quor::kVideoId, g_quor.connectUin);
  quor::ReleaseWord(g_quor.cmd, box + quor::kVideoReady, 1);
}

// Maps the sound blocks and picture slots the header names (at most 2 and 32).
bool UpdateBuffers() {
  // Zero means no sync yet, so QuorvelIsActive is false until a later one is recorded.
  g_quor.lastSync = 0;
  const uint32_t na = HeaderWord(quor::kOffBlockCount);
  const uint32_t nv = HeaderWord(quor::kOffSlotCount);
  const int naUsed = int(std::min<uint32_t>(na, quor::kMaxBlocks));
  const int nvUsed = int(std::min<uint32_t>(nv, quor::kMaxSlots));
  // The failure code for the log: 1 for a wrong layout or a zero count, 10 + j for sound block j,
  // 20 + i for slot i. Code 23 means that slots 0 to 2 were mapped and slot 3 was not.
  int code = 0;
  if (!LayoutIsTheFormats() || nv == 0 || na == 0) code = 1;
  const uint64_t blockLength = std::max<uint64_t>(HeaderWord(quor::kOffBlockSize), quor::kMinMapping);
  const uint64_t slotLength = std::max<uint64_t>(HeaderWord(quor::kOffSlotSize), quor::kMinMapping);
  for (int j = 0; code == 0 && j < naUsed; ++j) {
    g_quor.mapSnd[j] = QuorvelMapper().Map(ObjectName(quor::kBlockName, j).c_str(), blockLength);
    if (!g_quor.mapSnd[j].base) code = 10 + j;
  }
  for (int i = 0; code == 0 && i < nvUsed; ++i) {
    g_quor.mapPic[i] = QuorvelMapper().Map(ObjectName(quor::kSlotName, i).c_str(), slotLength);
    if (!g_quor.mapPic[i].base) code = 20 + i;
  }
  char line[200];
  snprintf(line, sizeof(line),
           "Quorvel Connection accepted, try to start - sound %i of %u blocks, video %i of %u blocks, ", naUsed, na,
           nvUsed, nv);
  if (code != 0) {
    // Mapping stops at the first failure, so the objects mapped before it are closed here and no
    // partial set remains.
    for (Region& r : g_quor.mapPic) CloseArea(&r);
    for (Region& r : g_quor.mapSnd) CloseArea(&r);
    const uint32_t now = g_quor.clock();
    // Attempts can repeat every 500 ms; the log takes a failure only when more than 1000 ms have
    // passed since the last one logged.
    if (!g_quor.attachFailLogged || now - g_quor.lastAttachFailLog > 1000) {
      Log(4, "%sFAIL code %i", line, code);
      g_quor.attachFailLogged = true;
      g_quor.lastAttachFailLog = now;
    }
    return false;
  }
  g_quor.requiredBuffers = 0;
  g_quor.numPic = nvUsed;
  g_quor.numSnd = naUsed;
  // CheckConnection compares this id with the header's to notice buffers reallocated with
  // unchanged counts.
  g_quor.pageId = HeaderWord(quor::kOffPageId);
  for (int j = 0; j < naUsed; ++j) quor::ReleaseWord(g_quor.mapSnd[j], 0, 0);
  for (int i = 0; i < nvUsed; ++i) {
    quor::ReleaseWord(g_quor.mapPic[i], 0, 0);
    // Binds each frame record to its slot. The picture starts behind the slot's header word, which
    // was just set to 0.
    QuorvelFrame& frame = g_quor.frames[i];
    frame.slot = i;
    frame.base = g_quor.mapPic[i].base;
    frame.length = g_quor.mapPic[i].size;
    frame.data = frame.base + quor::kSlotHeader;
  }
  Log(3, "%sOK", line);
  return true;
}

// The offline step: at most one attempt every 500 ms.
bool Preconnect() {
  const uint32_t now = g_quor.clock();
  // The first attempt counts as 1000 ms old and so goes ahead at once. After that the shorter way
  // round the 32-bit counter decides: a clock 300 ms ahead of the last attempt gives 300, one 200
  // ms behind it gives 200, and both are refused.
  const uint32_t since = g_quor.lastAttempt == kNoAttempt ? 1000 : now - g_quor.lastAttempt;
  if (std::min(since, 0u - since) < kOfflineRetryMs) return false;
  // Noted before the mapping is tried, so that a failed attempt also has to wait its 500 ms.
  g_quor.lastAttempt = now;
  g_quor.cmd = QuorvelMapper().Map(ObjectName(quor::kCommandName, 0).c_str(), quor::kCommandSize);
  if (!g_quor.cmd.base) {
    Log(5, "QuorvelConnect try to Open CMD - FAIL to open CMD");
    return false;
  }
  const uint32_t magic = quor::AcquireWord(g_quor.cmd, quor::kOffMagic);
  if (magic != quor::kMagic) {
    Log(5, "QuorvelConnect try to Open CMD - Incompatible Version - 0x%0X", magic);
    // The state stays offline, and the next attempt assigns cmd again; without this close the
    // present mapping would be lost.
    CloseArea(&g_quor.cmd);
    return false;
  }
  Log(4, "QuorvelConnect try to Open CMD - OK, ver 0x%0X", magic);
  g_quor.magic = magic;
  WriteConnectRequest();
  g_quor.state = kStateRequested;
  return true;
}

}  // namespace

uint32_t QuorvelClock() { return g_quor.clock(); }

// Goes through as many states as it can in one call, and returns true only from the connected
// state with everything confirmed. False means waiting for the other side, for frames in use or
// for the next attempt. The caller holds the transport mutex.
bool CheckConnection() {
  for (;;) {
    switch (g_quor.state.load()) {
      case kStateOffline:
        if (!Preconnect()) return false;
        break;
      case kStateRequested: {
        if (quor::AcquireWord(g_quor.cmd, quor::kOffMagic) != g_quor.magic) {
          Log(4, "Connect to incompatible TransportVersion. Disconnecting...");
          g_quor.state = kStateOffline;
          DropAllShares();
          return false;
        }
        if (AcceptedIsOwn()) {
          Log(4, "Connection accepted");
          g_quor.state = kStateAttaching;
          break;
        }
        // The request is written again at every check until it is answered; only its log line is
        // held back, to one in more than 1000 ms.
        WriteConnectRequest();
        const uint32_t now = g_quor.clock();
        if (!g_quor.repeatLogged || now - g_quor.lastLog > 1000) {
          Log(4, "%s", "Repeat connection request");
          g_quor.repeatLogged = true;
          g_quor.lastLog = now;
        }
        return false;
      }
      case kStateAttaching: {
        const uint32_t nv = HeaderSlots();
        const uint32_t na = HeaderBlocks();
        const uint32_t page = HeaderWord(quor::kOffPageId);
        const bool same = nv == uint32_t(g_quor.numPic) && na == uint32_t(g_quor.numSnd) && page == g_quor.pageId;
        // Zero counts on both sides would also compare equal with nothing mapped, hence the test
        // of numPic.
        if (same && g_quor.numPic > 0) {
          Log(4, "Configuration of buffers not changed Id %u NV:%u NA:%u", page, nv, na);
          RefreshCopies();
          g_quor.state = kStateConnected;
          break;
        }
        // UpdateBuffers assigns the regions anew, so mappings of the former configuration have to
        // be closed first, which the re-attach state does.
        if (AnyMapped()) {
          Log(4, "Shared buffers should be reopened");
          if (page == g_quor.pageId) {
            Log(4, "VBuff num %u != %u or ABuff num %u != %u", nv, g_quor.numPic.load(), na, g_quor.numSnd.load());
          } else {
            Log(4, "Buffers was reallocated");
          }
          g_quor.state = kStateReattach;
          break;
        }
        if (!UpdateBuffers()) {
          Log(5, "Cant attach shared buffers, disconnecting");
          g_quor.state = kStateOffline;
          // Must come before DropAllShares, which unmaps the command object this writes to.
          PostDisconnect();
          DropAllShares();
          return false;
        }
        RefreshCopies();
        g_quor.state = kStateConnected;
        break;
      }
      case kStateConnected: {
        const uint32_t magic = quor::AcquireWord(g_quor.cmd, quor::kOffMagic);
        // A magic of 0 and a foreign magic both lead to the lost state, where slots in use stay
        // mapped until they are given back.
        if (magic == 0) {
          Log(4, "Quorvel Link deallocated. Disconnecting...");
          g_quor.state = kStateLost;
          break;
        }
        if (magic != g_quor.magic) {
          Log(4, "TransportVersion changed to incompatible. Disconnecting...");
          g_quor.state = kStateLost;
          break;
        }
        if (HeaderSlots() != uint32_t(g_quor.numPic) || HeaderBlocks() != uint32_t(g_quor.numSnd) ||
            HeaderWord(quor::kOffPageId) != g_quor.pageId) {
          Log(4, "Quorvel changed Config of buffers, update connection...");
          g_quor.state = kStateAttaching;
          break;
        }
        // The buffers stay mapped here. If the client is accepted again with the same counts and
        // page id, the attaching state goes on with them.
        if (!AcceptedIsOwn()) {
          Log(4, "Quorvel dropped connection.");
          g_quor.repeatLogged = false;
          g_quor.state = kStateRequested;
          break;
        }
        RefreshCopies();
        return true;
      }
      case kStateReattach:
        // The state is kept on failure, so each later check looks again whether the last slot
        // frame has come back.
        if (!DetachAllData()) return false;
        Log(3, "All buffers released, try reopen");
        g_quor.state = kStateAttaching;
        break;
      case kStateLost:
        if (!DetachAllData()) return false;
        g_quor.state = kStateOffline;
        Log(3, "Connection Finalized, all data detached, set Offline");
        // The slots and blocks are closed already; this closes the command object too, so that the
        // offline step can open a new one.
        DropAllShares();
        break;
      default:
        g_quor.state = kStateOffline;
        return false;
    }
  }
}

bool QuorvelConnect() {
  MutexObjHold hold(g_quor.mutex);
  return CheckConnection();
}

void QuorvelDisconnect() {
  Log(3, "%s", "QuorvelDisconnect");
  MutexObjHold hold(g_quor.mutex);
  // The state is read and set offline in one step. The disconnect is posted only from the
  // connected state, and before the command object is unmapped.
  const int was = g_quor.state.exchange(kStateOffline);
  if (was == kStateConnected) PostDisconnect();
  DropAllShares();
}

bool QuorvelIsConnected() { return g_quor.state.load() == kStateConnected; }

// Reads lastSync once, so the test for 0 and the age use the same value; the unsigned difference
// holds across a wrap of the clock.
bool QuorvelIsActive() {
  const uint32_t last = g_quor.lastSync.load();
  return QuorvelIsConnected() && last != 0 && g_quor.clock() - last < kActiveMs;
}

// True in the states that either have no buffers or wait for slot frames to return. The pacing
// thread then gives back its slot frames, which lets DetachAllData finish.
bool QuorvelCollectsFrames() {
  const int state = g_quor.state.load();
  return state == kStateOffline || state == kStateReattach || state == kStateLost;
}

int QuorvelConnState() { return g_quor.state.load(); }

void QuorvelConfigure(QuorMapper* mapper, const char* prefix, uint32_t (*clock)()) {
  MutexObjHold hold(g_quor.mutex);
  DropAllShares();
  for (QuorvelFrame& frame : g_quor.frames) frame = QuorvelFrame{};
  for (QuorvelFrame& frame : g_quor.cache) {
    // Resetting the record would lose the only pointer to its heap block, so the block is carried
    // over into the fresh record.
    uint8_t* block = frame.cache ? frame.base : nullptr;
    frame = QuorvelFrame{};
    if (block) {
      frame.cache = true;
      frame.base = frame.data = block;
      frame.length = kCacheFrameBytes;
    }
  }
  g_quor.mapper = mapper;
  g_quor.prefix = prefix ? prefix : quor::kNamePrefix;
  g_quor.clock = clock ? clock : DefaultClock;
  // Comes last, as the new connection id is drawn from the clock just set.
  g_quor.ResetValues();
}

void QuorvelClient::ResetValues() {
  state = kStateOffline;
  numPic = numSnd = 0;
  pageId = 0;
  magic = 0;
  // The lowest bit is forced on so that the id cannot be 0: a clock of 1000 gives 1001, and 1001
  // stays 1001.
  connectUin = clock() | 1u;
  lastSync = 0;
  lastLog = 0;
  lastAttempt = kNoAttempt;
  repeatLogged = false;
  attachFailLogged = false;
  lastAttachFailLog = 0;
  lastUnreadLog = 0;
  unreadLogged = false;
  requiredBuffers = 0;
  underflowCount = 0;
  for (auto& word : lastState) word = 0;
  for (auto& word : lastVideo) word = 0;
  for (auto& word : lastSound) word = 0;
  const int32_t video[12] = {0, 0, 0, 0, 1, 8, 0, -1, -1, 0, 0, 0};
  memcpy(videoDesc, video, sizeof(videoDesc));
  soundDesc[0] = 48000;
  soundDesc[1] = 8;
  soundDesc[2] = soundDesc[3] = 0;
  audioOffset = 0;
  audioStamp = 0;
}

// ---- Requirements ----

namespace {
// Takes the byte offset in the command object, as the writer's constants give it, and turns it
// into an index of the copy, which begins at kOffEncoderClock.
uint32_t StateWord(uint32_t offset) { return g_quor.lastState[(offset - quor::kOffEncoderClock) / 4]; }
uint32_t VideoWord(int word) { return g_quor.lastVideo[word]; }
}  // namespace

// The copies keep their last values when the link goes down, so each of these getters asks for the
// connection first.
bool QuorvelHoldResolution() { return QuorvelIsConnected() && StateWord(quor::kOffHoldResolution) != 0; }
bool QuorvelRestartOnSyncLoss() { return QuorvelIsConnected() && StateWord(quor::kOffRestartOnSyncLoss) != 0; }
bool QuorvelNeedVideo() { return QuorvelIsConnected() && StateWord(quor::kOffNeedVideo) != 0; }
bool QuorvelNeedSound() { return QuorvelIsConnected() && StateWord(quor::kOffNeedSound) != 0; }
bool QuorvelMutePlayback() { return QuorvelIsConnected() && StateWord(quor::kOffMutePlayback) != 0; }
uint32_t QuorvelDebugReserved0() { return QuorvelIsConnected() ? StateWord(180) : 0xFFFF; }

// The size word holds width * 10000 + height: 19201080 gives 1920 and 1080. The rate is in
// thousandths: 25000 gives 25, while 29970 is no whole rate and becomes ceil(29.97) / 1.001 =
// 29.97003. A null pointer skips that value.
bool QuorvelRequiredResolution(int* width, int* height, double* rate, int* scan) {
  if (!QuorvelIsConnected()) return false;
  const uint32_t size = VideoWord(0);
  const uint32_t r = VideoWord(1);
  if (width) *width = int(size / 10000);
  if (height) *height = int(size % 10000);
  if (rate) *rate = r % 1000 == 0 ? r / 1000.0 : std::ceil(r / 1000.0) / 1.001;
  if (scan) *scan = int(VideoWord(2));
  return true;
}

int QuorvelRequiredBitwidth() { return QuorvelIsConnected() ? int(VideoWord(5)) : 0; }

bool QuorvelRequiredRgb() { return QuorvelIsConnected() && (VideoWord(3) != 0 || VideoWord(4) > 1); }

// Without a connection, or with a zero in either word, the client's own descriptor is the answer.
void QuorvelRequiredSound(int* channels, int* rate) {
  const int32_t wantRate = int32_t(g_quor.lastSound[0]);
  const int32_t wantChannels = int32_t(g_quor.lastSound[1]);
  if (QuorvelIsConnected() && wantRate != 0 && wantChannels != 0) {
    if (channels) *channels = std::min(wantChannels, 8);
    if (rate) *rate = wantRate;
    return;
  }
  if (channels) *channels = g_quor.soundDesc[1];
  if (rate) *rate = g_quor.soundDesc[0];
}

// ---- Descriptors ----

void QuorvelClearVideoFormat() {
  Log(3, "%s", "QuorvelClearVideoFormat");
  const int32_t video[12] = {0, 0, 0, 0, 1, 8, 0, -1, -1, 0, 0, 0};
  memcpy(g_quor.videoDesc, video, sizeof(video));
}

void QuorvelSetVideoFormat(int width, int height, double rate, bool interlaced, bool rgb, int bits) {
  const int32_t words[6] = {int32_t(quor::SizeWord(uint32_t(width), uint32_t(height))), int32_t(rate * 1000),
                            interlaced ? 1 : 0, rgb ? 1 : 0, rgb ? 2 : 1, bits};
  // Compares only the six words written here; range, transfer, matrix and gamut stay as they are.
  // The pacing thread calls this for each picture, so an unchanged format ends here without a log
  // line.
  if (memcmp(g_quor.videoDesc, words, sizeof(words)) == 0) return;
  memcpy(g_quor.videoDesc, words, sizeof(words));
  Log(3, "%s - %ux%u %c %.3f %s %ub", "QuorvelSetVideoFormat", unsigned(width), unsigned(height),
      interlaced ? 'i' : 'p', rate, rgb ? "RGB" : "YUV", unsigned(bits));
  MutexObjHold hold(g_quor.mutex);  // the hint is the allocations' too
  g_quor.requiredBuffers = 0;
}

namespace {
// Logs and writes only a real change, so that repeated calls with the same value leave no trace.
void SetInfoWord(const char* name, int word, int32_t value) {
  if (g_quor.videoDesc[word] == value) return;
  Log(3, "%s %i -> %i", name, g_quor.videoDesc[word], value);
  g_quor.videoDesc[word] = value;
}
}  // namespace

void QuorvelSetInfoRange(QuorvelRange range) { SetInfoWord("QuorvelSetInfoRange", quor::kDescRange, range); }
void QuorvelSetInfoTrans(QuorvelTrans transfer) { SetInfoWord("QuorvelSetInfoTrans", quor::kDescTransfer, transfer); }
void QuorvelSetInfoYuv(QuorvelYuv matrix) { SetInfoWord("QuorvelSetInfoYuv", quor::kDescMatrix, matrix); }
void QuorvelSetInfoGamut(QuorvelGamut gamut) { SetInfoWord("QuorvelSetInfoGamut", quor::kDescGamut, gamut); }

// A value out of range leaves the former one in place: (0, 0) sets no channels and keeps the rate.
void QuorvelSetAudioFormat(int channels, int rate) {
  if (channels >= 0 && channels <= 8) g_quor.soundDesc[1] = channels;
  if (rate > 0) g_quor.soundDesc[0] = rate;
}

int QuorvelAudioChannels() { return g_quor.soundDesc[1]; }
int QuorvelAudioRate() { return g_quor.soundDesc[0]; }

}  // namespace quorplug
