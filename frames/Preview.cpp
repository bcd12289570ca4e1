/*
 * Moves preview pictures from the encoder's slices to sockets and files through flags and a slice
 * mask in each slot. While collecting is set, FeedSlice adds bands and sets their mask bits; the
 * band that fills the mask raises ready and wakes the thread, which finishes and publishes the
 * picture. TakePublished hands that picture out and sets collecting again, which closes the
 * circle. ModuleCreate must run before ModuleStart, and shutting down goes through stop, close and
 * destroy in that order. Locks are taken in the order slots, fill, then format or picture.
 */
#include "frames/Preview.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "appliance/CpuTopology.h"
#include "framework/ArgList.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "frames/PictureFile.h"
#include "frames/PreviewKinds.h"

namespace {

constexpr const char* kTag = "PRVW";
constexpr DWORD kFreshMs = 10000;
constexpr DWORD kStopPollMs = 10;
constexpr int kMaxSlices = 31;  // the mask has 32 bits: (1 << count) - 1 must fit
constexpr unsigned kSmallJpegSlot = 1;
constexpr unsigned kFullJpegSlot = 2;

struct SlotLimit {
  uint32_t width;
  uint32_t height;
};
// Indexed by slot number, so the order has to match the switch in ModuleCreate and the two JPEG
// slot constants.
constexpr SlotLimit kSlotLimits[SPrevWrap::kSlots] = {{512, 288}, {512, 288}, {2048, 1080}, {4096, 2160}};

// The program's module: built before main, never destroyed.
[[maybe_unused]] SPrevWrap& g_Preview = *new SPrevWrap;

// A count of 4 gives 0xF and 31 gives 0x7FFFFFFF; a count of 32 would shift by the full width,
// which is undefined.
uint32_t FullMask(int count) { return (uint32_t(1) << count) - 1; }

// The picture is complete: the preview thread finishes it at its next wake.
void CompletePicture(SPrev& slot) {
  // Setting all bits makes FeedSlice turn away late bands, so they do not draw over a picture that
  // was completed in one go.
  slot.sliceMask.fetch_or(FullMask(slot.sliceCount));
  // Ready rises before collecting falls. In the other order both would be 0 for a moment, which
  // TakePublished takes as leave to start another picture.
  slot.ready.store(1);
  slot.collecting.store(0);
  SetEvent(slot.event);
}

// The picture size within the slot's limits: the source height (one eye) and the ratio's width
// in multiples of 8, divided by 2, 3, 4, ... until both fit.
void SizePicture(SPrev& slot, uint32_t eyeHeight, double ratio) {
  const auto widthFor = [ratio](uint32_t h) { return uint32_t(int64_t(double(h) * ratio)) & ~7u; };
  slot.height = eyeHeight;
  slot.width = widthFor(eyeHeight);
  // With a height of 1080, a ratio of 1.25 and limits of 512 x 288, n = 4 is the first fit: height
  // 270, and width 337 rounded down to 336. Stopping at n = eyeHeight keeps the height at 1 or
  // more.
  for (uint32_t n = 2; (slot.height > slot.limitHeight || slot.width > slot.limitWidth) && n <= eyeHeight; ++n) {
    slot.height = eyeHeight / n;
    slot.width = widthFor(slot.height);
  }
}

}  // namespace

SPrev::SPrev(const char* kindName) : name(kindName) {
  source.bits = 8;
  source.range = 0;
  source.transfer = 0;
  // Dating the last send a full kFreshMs back keeps FreshMask from reporting a slot that has not
  // sent anything yet.
  lastSent.store(timeGetTime() - kFreshMs);
}

SPrev::~SPrev() = default;

int SPrev::Setup(uint32_t limitW, uint32_t limitH, HANDLE wakeEvent) {
  limitWidth = limitW ? limitW : 512;
  limitHeight = limitH ? limitH : 288;
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s - Lim %ix%i, EVENT %s", "Init", int(limitWidth), int(limitHeight),
           wakeEvent ? "OK" : "NULL");
  ready.store(0);
  collecting.store(0);
  sliceMask.store(0);
  // The limits are in place before Init runs, and its result decides whether ModuleCreate keeps
  // the slot.
  initialised.store(Init());
  event = wakeEvent;
  return initialised.load();
}

// The picture must not be null. TakePublished calls this under the picture lock, so the reader is
// counted before another picture can be published.
PreviewHold::PreviewHold(PreviewBytes held, int heldLength) : picture_(std::move(held)), length_(heldLength) {
  picture_->readers.fetch_add(1);
}

// The reader count travels with the pointer: nothing is added here, and the emptied source
// subtracts nothing when it is destroyed.
PreviewHold::PreviewHold(PreviewHold&& other) noexcept
    : picture_(std::move(other.picture_)), length_(other.length_) {
  other.picture_ = nullptr;
}

PreviewHold& PreviewHold::operator=(PreviewHold&& other) noexcept {
  if (this != &other) {
    // The picture held so far loses its reader before the pointer is replaced; otherwise it would
    // count as read for good.
    if (picture_) picture_->readers.fetch_sub(1);
    picture_ = std::move(other.picture_);
    length_ = other.length_;
    other.picture_ = nullptr;
  }
  return *this;
}

PreviewHold::~PreviewHold() {
  if (picture_) picture_->readers.fetch_sub(1);
}

PreviewHold SPrev::TakePublished() {
  std::lock_guard<std::mutex> hold(pictureLock);
  // Leaving here also skips the request below, so the first picture of a slot has to be started by
  // ConfigureSlot or by a fill.
  if (!readyData || readyLength <= 0) return PreviewHold();
  BeforeSend();
  if (collecting.load() == 0 && ready.load() == 0) collecting.store(1);
  return PreviewHold(readyData, readyLength);
}

int SPrev::StoreFile(const char* path) {
  if (!initialised.load()) return 0;
  // The picture lock is released again when this returns; the hold alone protects the bytes during
  // the file write.
  const PreviewHold picture = TakePublished();
  if (!picture) return 0;
  size_t written = 0;
  int error = 0;
  int n = picture.Length();
  if (ReplaceFileContent(path, picture.Data(), size_t(n), &written, &error) != kReplaceDone) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "File store err %s", strerror(error));
    n = -1;
  } else if (n == 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "File zero size stored");
  }
  return n;
}

// ---- The module.

SPrevWrap& ProgramPreview() { return g_Preview; }

SPrevWrap::SPrevWrap(Modules::ModuleRegistry* registry) : Modules::CModule(false, Modules::kRankPreview, registry) {}

// The thread must have ended before the slots and the event it uses are deleted. Each step does
// nothing if it has already been done.
SPrevWrap::~SPrevWrap() {
  ModuleStopWait();
  ModuleClose();
  ModuleDestroy();
}

// A return inside f skips only the current slot. The shared hold lasts for the whole pass, so f
// must not call anything that takes slotsLock_ exclusively.
template <typename F>
void SPrevWrap::ForEachSlot(F f) {
  std::shared_lock<std::shared_mutex> hold(slotsLock_);
  for (SPrev* slot : slots_) {
    if (slot) f(*slot);
  }
}

int SPrevWrap::ModuleCreate(CProfSect*, CArgList* pLine) {
  std::string prefix;
  int start = 0;
  int count = 0;
  if (pLine && pLine->Has("grab")) {
    prefix = pLine->GetString("grab", "");
    start = int(pLine->GetInt("grabstart", 0));
    count = int(pLine->GetInt("grabnum", 1));
    LogPrint(LOG_INFO, LogTimer(), kTag, "Grab init to %s %i/%i", prefix.c_str(), start, count);
  }
  // The event resets itself when a wait succeeds and starts unsignalled. It is shared by all slots
  // and kept when the module is created again.
  if (!event_) event_ = CreateEvent(nullptr, 0, 0, nullptr);
  if (!event_) return -1;
  std::unique_lock<std::shared_mutex> hold(slotsLock_);
  int built = 0;
  for (unsigned i = 0; i < kSlots; ++i) {
    // Only empty positions are built, so a repeated call retries the slots that failed before and
    // leaves the others alone.
    if (!slots_[i]) {
      SPrev* slot = nullptr;
      switch (i) {
        case 0: slot = new SPrevBmp; break;
        case 1:
        case 2: slot = new SPrevJpeg; break;
        default: slot = new SPrevTiff(prefix.c_str(), start, count); break;
      }
      if (slot->Setup(kSlotLimits[i].width, kSlotLimits[i].height, event_)) {
        slots_[i] = slot;
      } else {
        // A slot whose Init failed stays null, and the rest of the module works without it.
        delete slot;
      }
    }
    built += slots_[i] ? 1 : 0;
  }
  return built == int(kSlots) ? 0 : 1;
}

int SPrevWrap::ModuleStart() {
  if (started_) return 0;
  if (!event_) return 1;
  // Stop is cleared before the thread exists; a value left from an earlier run would end the new
  // thread at its first test.
  stop_.store(0);
  thread_ = CreateThreadD(nullptr, 0, ThreadEntry, this, 0, nullptr, "Preview");
  started_ = thread_ ? 1 : 0;
  return started_ ? 0 : 1;
}

void SPrevWrap::ModuleStopEvent() {
  if (!started_ || !event_) return;
  // Stop is set before the signal, so the woken thread finds it and does not go back to waiting.
  stop_.store(1);
  SetEvent(event_);
}

void SPrevWrap::ModuleStopWait() {
  if (!started_ || !event_) return;
  // The signal is repeated every kStopPollMs until the thread has ended, which can take as long as
  // the Finish it is busy with.
  do {
    ModuleStopEvent();
  } while (WaitForSingleObject(thread_, kStopPollMs) != WAIT_OBJECT_0);
  started_ = 0;
}

// Expects a stopped thread. With initialised cleared, Configure and Send pass the slots over;
// ModuleCreate does not set up existing slots again, so ModuleDestroy has to come in between.
void SPrevWrap::ModuleClose() {
  if (thread_) {
    CloseHandle(thread_);
    thread_ = nullptr;
  }
  ForEachSlot([](SPrev& slot) {
    slot.configured.store(0);
    slot.initialised.store(0);
    std::lock_guard<std::mutex> hold(slot.formatLock);
    slot.refused = false;
  });
}

void SPrevWrap::ModuleDestroy() {
  // The exclusive hold waits for every pass over the slots and every store. A send may still be
  // running, but its hold shares ownership of the bytes.
  std::unique_lock<std::shared_mutex> hold(slotsLock_);
  for (SPrev*& slot : slots_) {
    delete slot;
    slot = nullptr;
  }
  if (event_) {
    CloseHandle(event_);
    event_ = nullptr;
  }
}

bool SPrevWrap::ThreadRuns() { return started_ != 0; }

DWORD SPrevWrap::ThreadEntry(LPVOID parameter) {
  static_cast<SPrevWrap*>(parameter)->ThreadBody();
  return 0;
}

void SPrevWrap::ThreadBody() {
  if (CpuGetFastCount() > 1) ThreadBindToFastCpus(0xFFFFFFFEu);
  while (stop_.load() == 0) {
    WaitForSingleObject(event_, INFINITE);
    if (stop_.load() != 0) break;
    // Several signals can merge into one wake, so every slot is examined and not just the one that
    // signalled.
    ForEachSlot([](SPrev& slot) {
      if (!slot.configured.load() || !slot.ready.load()) return;
      std::unique_lock<std::shared_mutex> fill(slot.fillLock);
      // The flags are tested again because ConfigureSlot may have cleared them before the fill
      // lock was obtained. If Finish fails, ready stays set and the next wake tries again.
      if (slot.configured.load() && slot.ready.load() && slot.Finish()) {
        // Ready ends with the publish under the picture lock: a send that sees the new picture
        // also sees that nothing waits, and asks for the next one.
        std::lock_guard<std::mutex> picture(slot.pictureLock);
        slot.Publish();
        slot.sliceMask.exchange(0);
        slot.ready.store(0);
      }
    });
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Thread Exit");
}

// Runs in three steps: leave early on an unchanged format, otherwise resize and configure the
// slot, then draw the frame if one was given.
void SPrevWrap::ConfigureSlot(SPrev& slot, const VideoFrameFormat& format, int slices, const CVideoFrame* frame,
                              double ratio) {
  VideoFrameFormat target = format;
  // With mode3d 1 and 1080 rows per eye, the source height becomes 2160, while SizePicture below
  // still works from the 1080 of one eye.
  target.height = format.height * uint32_t(format.mode3d + 1);
  // An unchanged format, taken or refused, is not tried again: every frame configures.
  const auto unchanged = [&] {
    return (slot.configured.load() || slot.refused) && slot.sliceCount == slices &&
           VideoFormatEquals(slot.source, target);
  };
  if (!frame) {
    // The quick test: an unchanged format needs neither the fill lock nor a log line.
    std::lock_guard<std::mutex> hold(slot.formatLock);
    if (unchanged()) return;
  }
  std::unique_lock<std::shared_mutex> fill(slot.fillLock);
  bool same = false;
  {
    std::lock_guard<std::mutex> hold(slot.formatLock);
    // Tested again under the fill lock, since another caller may have configured the slot while
    // this one waited.
    same = unchanged();
  }
  if (!same) {
    const int wasConfigured = slot.configured.load();
    // A picture waiting to be finished was drawn for the old size, so it is dropped before the
    // size changes.
    slot.ready.store(0);
    SizePicture(slot, format.height, ratio);
    {
      std::lock_guard<std::mutex> hold(slot.formatLock);
      slot.source = target;
      slot.sliceCount = slices;
    }
    // Bits set so far refer to the old division into slices and must not count towards the new
    // one.
    slot.sliceMask.exchange(0);
    const bool usable = slices <= kMaxSlices && format.width > 0 && format.height > 0;
    slot.configured.store(usable ? slot.Configure() : 0);
    {
      std::lock_guard<std::mutex> hold(slot.formatLock);
      slot.refused = !slot.configured.load();
    }
    if (slot.configured.load()) {
      // This starts the first picture, because TakePublished asks for one only when another is
      // already published. A slot that was configured before keeps its collecting state.
      if (!wasConfigured) slot.collecting.store(1);
      LogPrint(LOG_INFO, LogTimer(), kTag, "%s Configured to %ux%u /%isl %s %s OK", slot.name, slot.width,
               slot.height, slices, ColorModelName(target.model), ColorSamplingName(target.sampling));
    } else {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Config %s error, required %ux%u /%isl %s %s", slot.name, slot.width,
               slot.height, slices, ColorModelName(target.model), ColorSamplingName(target.sampling));
    }
  }
  if (frame && slot.configured.load() && VideoFormatEquals(frame->format, slot.source)) {
    CVideoFrameView whole;
    CVideoFrame::MakeSliceView(&whole, *frame, FrameSize(frame->format.width, frame->format.height), 0);
    slot.AddRows(0, whole, FrameSize(frame->format.width, frame->format.height), 0);
    slot.blank.store(0);
    // The frame came as a single band, so the mask is filled here for all slices whatever their
    // number.
    CompletePicture(slot);
  }
}

void SPrevWrap::Configure(const VideoFrameFormat& format, int slices, const CVideoFrame* frame, double ratio) {
  // A count of 0 would make the full mask 0, which no band could ever complete.
  const int count = slices <= 0 ? 1 : slices;
  ForEachSlot([&](SPrev& slot) {
    if (slot.initialised.load()) ConfigureSlot(slot, format, count, frame, ratio);
  });
}

int SPrevWrap::Busy() {
  int busy = 0;
  ForEachSlot([&busy](SPrev& slot) { busy |= slot.collecting.load(); });
  return busy;
}

// Slices may call this at the same time for different bands. Slice numbers must stay below the
// configured count, because a bit beyond it keeps the mask from ever equalling the full one.
int SPrevWrap::FeedSlice(unsigned slice, const CVideoFrameView& band) {
  if (slice >= unsigned(kMaxSlices)) return 1;
  const uint32_t bit = uint32_t(1) << slice;
  ForEachSlot([&](SPrev& slot) {
    if (!slot.collecting.load() || !slot.configured.load() || (slot.sliceMask.load() & bit) != 0) return;
    std::shared_lock<std::shared_mutex> fill(slot.fillLock);
    // The first test ran without the lock; by now the slot may have been reconfigured or completed
    // by a fill.
    if ((slot.sliceMask.load() & bit) != 0 || !slot.configured.load()) return;
    // A band that is not taken leaves its bit clear, so the same slice can offer it again.
    if (!slot.AddRows(slice, band, FrameSize(band.parentWidth, band.parentHeight),
                      FramePoint(band.originX, band.originY))) {
      return;
    }
    slot.blank.store(0);
    uint32_t mask = slot.sliceMask.load();
    while (!slot.sliceMask.compare_exchange_weak(mask, mask | bit)) {
    }
    // After the exchange, mask holds the value before this bit was added, so just one call sees
    // the picture become complete. With 4 slices, 1011 plus bit 0100 gives 1111, and that call
    // signals.
    if ((mask & bit) == 0 && (mask | bit) == FullMask(slot.sliceCount)) {
      slot.ready.store(1);
      slot.collecting.store(0);
      SetEvent(slot.event);
    }
  });
  return 1;
}

void SPrevWrap::Finish() {
  ForEachSlot([](SPrev& slot) {
    if (!slot.configured.load() || slot.blank.load()) return;
    // This only tries the lock: a slot that slices or the preview thread are using is skipped
    // rather than waited for.
    std::unique_lock<std::shared_mutex> fill(slot.fillLock, std::try_to_lock);
    if (!fill.owns_lock() || !slot.configured.load() || slot.blank.load()) return;
    slot.blank.store(1);
    slot.FillBlue();
    CompletePicture(slot);
  });
}

// Unlike Finish, this waits for the fill lock and also redraws a slot that already holds a fill.
void SPrevWrap::ClearAll() {
  ForEachSlot([](SPrev& slot) {
    if (!slot.configured.load()) return;
    std::unique_lock<std::shared_mutex> fill(slot.fillLock);
    if (!slot.configured.load()) return;
    slot.blank.store(1);
    slot.ClearBlack();
    CompletePicture(slot);
  });
}

void SPrevWrap::ResetSlices() {
  // Bands already drawn are forgotten, so slices feed them again into the same picture.
  ForEachSlot([](SPrev& slot) { slot.sliceMask.store(0); });
}

int SPrevWrap::Send(unsigned slot, int socket) {
  if (slot >= kSlots) return 0;
  // Declared outside the block so that the picture outlives the slots lock; a slow client then
  // holds up neither ModuleCreate nor ModuleDestroy.
  PreviewHold picture;
  {
    std::shared_lock<std::shared_mutex> hold(slotsLock_);
    SPrev* preview = slots_[slot];
    if (!preview || !preview->initialised.load()) return 0;
    picture = preview->TakePublished();
  }
  if (!picture) return 0;
  // The whole picture, outside every lock; no signal when the peer closed early.
  const int length = picture.Length();
  int sent = 0;
  while (sent < length) {
    const ssize_t n = send(socket, picture.Data() + sent, size_t(length - sent), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // An error gives -1 even when part of the picture has already gone out.
      sent = -1;
      break;
    }
    if (n == 0) break;
    sent += int(n);
  }
  if (sent == 0) LogPrint(LOG_ERROR, LogTimer(), kTag, "Preview NOT SENT");
  std::shared_lock<std::shared_mutex> hold(slotsLock_);
  // The slot is looked up again because it may have been destroyed during the send. The time is
  // noted whatever the outcome.
  if (slots_[slot]) slots_[slot]->lastSent.store(timeGetTime());
  return sent;
}

int SPrevWrap::Store(unsigned slot, const char* path) {
  if (slot >= kSlots || !path) return -1;
  // Unlike Send, the shared hold lasts through the file write, because StoreFile runs on the slot
  // itself.
  std::shared_lock<std::shared_mutex> hold(slotsLock_);
  if (!slots_[slot]) return -1;
  return slots_[slot]->StoreFile(path);
}

void SPrevWrap::SetQuality(unsigned slot, int quality) {
  if (slot >= kSlots) return;
  const int clamped = quality < 0 ? 0 : quality > 100 ? 100 : quality;
  std::shared_lock<std::shared_mutex> hold(slotsLock_);
  if (slots_[slot]) slots_[slot]->SetQuality(clamped);
}

int SPrevWrap::GetQuality(unsigned slot) {
  if (slot >= kSlots) return 0;
  std::shared_lock<std::shared_mutex> hold(slotsLock_);
  return slots_[slot] ? slots_[slot]->GetQuality() : 0;
}

int SPrevWrap::FreshMask() {
  const DWORD now = timeGetTime();
  std::shared_lock<std::shared_mutex> hold(slotsLock_);
  int mask = 0;
  // Unsigned subtraction stays right when the timer wraps: a send at 0xFFFFFF9C seen at 100 is 200
  // ms old.
  if (slots_[kSmallJpegSlot] && now - slots_[kSmallJpegSlot]->lastSent.load() < kFreshMs) mask |= 1;
  if (slots_[kFullJpegSlot] && now - slots_[kFullJpegSlot]->lastSent.load() < kFreshMs) mask |= 2;
  return mask;
}

// ---- The free functions on the program's module.

void PreviewConfigure(const VideoFrameFormat& format, int slices, const CVideoFrame* frame, double ratio) {
  g_Preview.Configure(format, slices, frame, ratio);
}

void PreviewConfigureFor(const CVideoFrame* frame, double ratio) {
  // A null frame leaves the slots as they are.
  if (frame) g_Preview.Configure(frame->format, 1, frame, ratio);
}

// Until ModuleCreate has run the slot pointers are null, so Busy and Send give 0 and Store gives
// -1.
int PreviewBusy() { return g_Preview.Busy(); }
int PreviewFeedSlice(unsigned slice, const CVideoFrameView& band) { return g_Preview.FeedSlice(slice, band); }
void PreviewFinish() { g_Preview.Finish(); }
void PreviewClearAll() { g_Preview.ClearAll(); }
void PreviewResetSlices() { g_Preview.ResetSlices(); }
int PreviewSend(unsigned slot, int socket) { return g_Preview.Send(slot, socket); }
int PreviewStore(unsigned slot, const char* path) { return g_Preview.Store(slot, path); }
void PreviewSetQuality(unsigned slot, int quality) { g_Preview.SetQuality(slot, quality); }
int PreviewGetQuality(unsigned slot) { return g_Preview.GetQuality(slot); }
int PreviewFreshMask() { return g_Preview.FreshMask(); }
