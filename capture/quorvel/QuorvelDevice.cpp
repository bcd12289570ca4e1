/*
 * Hands the pictures and sound that an outside writer posts in shared memory to the capture chain.
 * A task runs Step again and again: it first checks the shared objects for faults, then takes a
 * waiting sound and video post, or applies the idle rules when neither is there. A writer is
 * accepted through tag and id words in the command object and becomes active once one of its
 * pictures is taken. Pictures are copied into reference-counted buffers, shared by frame records
 * and the held last picture. The control calls and the task share this state under mutex_.
 * StartCapture succeeds only after OpenDevice and an active writer.
 */
#include "capture/quorvel/QuorvelDevice.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "capture/CaptureCallback.h"
#include "capture/PictureLimits.h"
#include "frames/CapFrame.h"
#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemMemory.h"
#include "framework/system/SystemSync.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "QUOR";
constexpr double kSilenceTimeout = 2.0;
constexpr double kNoSyncInterval = 5.0;
constexpr double kRefusalLogInterval = 5.0;
constexpr double kReopenInterval = 1.0;
// Room for 16-bit samples, so the byte limit is halved. TakeSound copies into an array of this
// length without a check of its own and relies on QuorCheckSoundPost to keep a span within
// kQuorSoundTakeLimit bytes.
constexpr int kSoundSamples = int(kQuorSoundTakeLimit / 2);
// Converters may read a whole pixel group past a row's last pixel: pictures get this much slack.
constexpr uint64_t kPictureSlack = 64;

// Scoped hold of the device mutex. Holds nest on one thread (StartCapture calls StopCapture,
// ReopenBrokenLink runs under Step's hold and calls TransportDestroy), so the section must let its
// owner enter again.
struct CriticalHold {
  explicit CriticalHold(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~CriticalHold() { LeaveCriticalSection(section_); }
  CRITICAL_SECTION* section_;
};

void SetFormatFromPack(VideoFrameFormat* format, VideoPack pack) {
  format->bits = uint32_t(VideoPackBits(pack));
  format->model = VideoPackIsRgb(pack) ? 1 : 0;
  format->sampling = VideoPackSampling(pack);
}

// An unusable pack is treated as UYVY wherever a row size or a description is needed, while pack_
// itself may keep the value the writer posted.
VideoPack EffectivePack(VideoPack pack) { return QuorPackUsable(pack) ? pack : kVideoPackUYVY; }

// The record holds no picture afterwards; a block the frame set owned from earlier use (planar
// pictures of a converting device) is given back, not dropped.
void ClearRecord(CapFrame* frame) {
  if (frame->OwnsBuffer()) frame->FreeBuffer();
  frame->ClearGeometry();
  frame->buffer = nullptr;
  frame->bufferSize = 0;
  frame->pack = 0;
}

}  // namespace

// ---- Picture buffers.

struct QuorPictureBuffer {
  // A new buffer starts with one reference, the taker's. Each frame record wrapped around it and
  // held_ count one more, and the last Drop returns it to the pool.
  std::atomic<int64_t> refs{1};
  uint8_t* data = nullptr;
  uint64_t size = 0;
  QuorPicturePool* pool = nullptr;
};

// Frees only the kept buffers. One that is still referenced points back here through its pool
// field, so references must be dropped before the pool goes.
QuorPicturePool::~QuorPicturePool() {
  for (QuorPictureBuffer* buffer : kept_) {
    AlignedFree(buffer->data);
    delete buffer;
  }
}

// Returns a buffer with one reference, or null when memory runs out. Only one size is kept at a
// time: asking for another size frees the kept buffers, and those of the old size still in use are
// freed when Give sees that their size no longer matches. The allocation itself is made outside
// the lock.
QuorPictureBuffer* QuorPicturePool::Take(uint64_t size) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    if (size != size_) {
      for (QuorPictureBuffer* buffer : kept_) {
        AlignedFree(buffer->data);
        delete buffer;
      }
      kept_.clear();
      size_ = size;
    }
    if (!kept_.empty()) {
      QuorPictureBuffer* buffer = kept_.back();
      kept_.pop_back();
      // The count fell to 0 when the buffer was given back, so it has to start again at 1 for the
      // new taker.
      buffer->refs.store(1);
      return buffer;
    }
  }
  auto* data = static_cast<uint8_t*>(AlignedAlloc(size_t(size), 32));
  if (!data) return nullptr;
  allocations_.fetch_add(1);
  auto* buffer = new QuorPictureBuffer;
  buffer->data = data;
  buffer->size = size;
  buffer->pool = this;
  return buffer;
}

void QuorPicturePool::Give(QuorPictureBuffer* buffer) {
  {
    std::lock_guard<std::mutex> held(mutex_);
    // Keeps at most kKept buffers, and only of the size last asked for. After a format change the
    // old, differently sized buffers go back to the system here as their last users let go.
    if (buffer->size == size_ && int(kept_.size()) < kKept) {
      kept_.push_back(buffer);
      return;
    }
  }
  AlignedFree(buffer->data);
  delete buffer;
}

void QuorPicturePool::Drop(QuorPictureBuffer* buffer) {
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // With 2 references, the first Drop sees 2 and does nothing more, and the second sees 1 and
  // gives the buffer back. Null is accepted, which lets DropHeld run when nothing is held.
  if (buffer && buffer->refs.fetch_sub(1) == 1) buffer->pool->Give(buffer);
}

void QuorPicturePool::AddRef(QuorPictureBuffer* buffer) { buffer->refs.fetch_add(1); }
uint8_t* QuorPicturePool::Data(QuorPictureBuffer* buffer) { return buffer->data; }
uint64_t QuorPicturePool::Size(QuorPictureBuffer* buffer) { return buffer->size; }

// ---- The device.

// What one step found, for the sync report.
struct CQuorDriver::StepContext {
  double now = 0;
  double soundTime = 0;
  bool soundCopied = false;
  bool picture = false;
  bool frameTaken = false;
  double postTime = 0;
  double sinceLastFrame = 0;
  QuorVideoPost post;
};

double CQuorDriver::DefaultNow() { return GetExactTimeSeconds(); }

// Starts from 1920x1080 at 29.97 fps (rates are in thousandths, 29970) in the stored pack, or UYVY
// if that pack is unusable. required_ starts as a copy, so there is something to publish before
// SetRequiredFormat is called.
CQuorDriver::CQuorDriver(CProfSect* settings, const char* prefix) : settings_(settings), prefix_(prefix) {
  key = 0;
  InitializeCriticalSection(&mutex_);
  const int stored = settings_ ? settings_->GetInt("QuorPack", int(kVideoPackUYVY)) : int(kVideoPackUYVY);
  pack_ = EffectivePack(VideoPack(stored));
  current_.width = 1920;
  current_.height = 1080;
  current_.rate = 29970;
  current_.interlaced = 0;
  current_.mode3d = 0;
  current_.alpha = 0;
  current_.colorimetry = 0;
  current_.range = 0;
  current_.transfer = 0;
  SetFormatFromPack(&current_, pack_);
  required_ = current_;
}

CQuorDriver::~CQuorDriver() {
  // The task is closed first because its steps use held_ and the mutex. The held picture is
  // dropped next, while the pool it returns to still exists: members are destroyed only after this
  // body ends.
  TskClose();
  DropHeld();
  DeleteCriticalSection(&mutex_);
}

void CQuorDriver::SetClock(double (*now)()) { clock_ = now; }

std::string CQuorDriver::ObjectName(const char* format, int index) const {
  char name[300];
  snprintf(name, sizeof(name), format, prefix_.c_str(), index);
  return name;
}

// Gives the slot and sound block counts to use, and the unclamped slot setting for the log. A slot
// setting of 0 becomes 1, and one above kMaxSlots becomes kMaxSlots. Sound has 1 block for any
// setting below 2, otherwise 2.
void CQuorDriver::ReadCounts(int* nv, int* na, int* videoKey) {
  *videoKey = settings_ ? settings_->GetInt("QuorvelVideoBlocks", 8) : 8;
  *nv = std::clamp(*videoKey, 1, quor::kMaxSlots);
  const int sound = settings_ ? settings_->GetInt("QuorvelSoundBlocks", 1) : 1;
  *na = sound < 2 ? 1 : 2;
}

int CQuorDriver::NeedsReopen() {
  int nv = 0, na = 0, key = 0;
  ReadCounts(&nv, &na, &key);
  // Compared with the counts asked for at the last open, not with nv_, which may be lower when
  // some slots could not be opened. Against nv_, such a link would ask to be reopened for as long
  // as it lasted.
  return nv != askedSlots_ || na != askedBlocks_ ? 1 : 0;
}

VideoFrameFormat CQuorDriver::CurrentFormat() {
  CriticalHold held(&mutex_);
  return current_;
}

// Sets up the slots, sound blocks and command object and makes the link usable, or undoes it all
// and returns false. Calling it on an open link changes nothing. open_ is set last, so a failed
// set-up is not taken for an open link.
bool CQuorDriver::TransportCreate() {
  CriticalHold held(&mutex_);
  if (open_) return true;
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "initializing Mapped files");
  unlink_ = settings_ ? settings_->GetInt("QuorUnlink", 1) : 1;
  int key = 0;
  ReadCounts(&nv_, &na_, &key);
  askedSlots_ = nv_;
  askedBlocks_ = na_;
  LogPrint(LOG_INFO, LogTimer(), kTag, "VideoBlocks Min:%i Max:%i Specified:%i Selected:%i", 1, quor::kMaxSlots, key,
           nv_);
  // Objects with an index beyond the chosen counts are removed, so that none stays behind from a
  // run with larger counts. With 8 slots, indexes 8 up to kMaxSlots - 1 go.
  for (int i = nv_; i < quor::kMaxSlots; ++i) QuorObjectRemove(ObjectName(quor::kSlotName, i).c_str());
  for (int i = na_; i < quor::kMaxBlocks; ++i) QuorObjectRemove(ObjectName(quor::kBlockName, i).c_str());
  bool ok = true;
  for (int i = 0; i < nv_; ++i) {
    if (QuorObjectSetUp(&slots_[i], ObjectName(quor::kSlotName, i).c_str(), quor::kSlotSize) != kQuorObjectOk) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Only %i VideoBlocks of %i opened/created", i, nv_);
      // Fewer slots than asked for are enough as long as there is one: if slot 5 of 8 fails, the
      // link runs with nv_ = 5. The sound blocks and the command object must all open.
      if (i == 0) ok = false;
      nv_ = i;
      break;
    }
  }
  for (int i = 0; ok && i < na_; ++i) {
    ok = QuorObjectSetUp(&blocks_[i], ObjectName(quor::kBlockName, i).c_str(), quor::kBlockSize) == kQuorObjectOk;
  }
  ok = ok && QuorObjectSetUp(&command_, ObjectName(quor::kCommandName, 0).c_str(), quor::kCommandSize) ==
                 kQuorObjectOk;
  if (!ok) {
    // open_ is still false here, so this clears no handshake words one by one. It closes the
    // objects opened so far and sets the counts back to 0.
    TransportDestroy();
    return false;
  }
  for (int i = 0; i < quor::kMaxSlots; ++i) slotRegions_[i] = i < nv_ ? slots_[i].region : quor::Region{};
  for (int i = 0; i < quor::kMaxBlocks; ++i) blockRegions_[i] = i < na_ ? blocks_[i].region : quor::Region{};
  // Starts the link as if it had been silent for 5 s, longer than kSilenceTimeout. An accepted
  // writer left over in a reused command object can then give way to a different pending one at
  // the first idle step, without a fresh wait.
  lastActivity_ = Now() - 5.0;
  const QuorLinkSetupResult setup = QuorSetUpCommand(command_.region, nv_, na_, timeGetTime());
  switch (setup.setup) {
    case QuorLinkSetup::kNewEmpty:
    case QuorLinkSetup::kNewIncompatible:
      LogPrint(LOG_INFO, LogTimer(), kTag, "%s",
               setup.setup == QuorLinkSetup::kNewEmpty ? "Empty link opened" : "Link after incompatible version opened");
      LogPrint(LOG_INFO, LogTimer(), kTag, "New log link opened");
      break;
    case QuorLinkSetup::kReusedPage:
    case QuorLinkSetup::kReusedCounts:
      LogPrint(LOG_INFO, LogTimer(), kTag, "Reuse exist link");
      if (setup.setup == QuorLinkSetup::kReusedPage) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "Change PageId %u -> %u", setup.oldPageId, setup.newPageId);
      } else {
        LogPrint(LOG_INFO, LogTimer(), kTag, "Change buffers count V:%i -> %i A:%i -> %i", setup.oldSlots, nv_,
                 setup.oldBlocks, na_);
      }
      LogPrint(LOG_INFO, LogTimer(), kTag, "Reuse Log channel");
      break;
  }
  active_ = false;
  QuorClearCounts(slotRegions_, nv_);
  QuorClearCounts(blockRegions_, na_);
  open_ = true;
  return true;
}

// Closes the objects and, unless they are to be held for a writer, removes them. It also runs for
// a link that never opened fully, so the command region is tested before use. Afterwards the
// regions are empty and the counts 0, so loops over nv_ and na_ do nothing.
void CQuorDriver::TransportDestroy() {
  CriticalHold held(&mutex_);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "%s", "TransportDestroy");
  const quor::Region& command = command_.region;
  // Read before the loop below clears the accepted tag, as the choice between holding and removing
  // depends on it.
  const bool accepted = command.base && quor::LoadWord(command, quor::kOffAcceptedTag) != 0;
  if (open_) {
    for (uint32_t offset : {quor::kOffAcceptedTag, quor::kOffAcceptedId, quor::kOffConnectTag, quor::kOffConnectId}) {
      quor::StoreWord(command, offset, 0);
    }
    open_ = false;
    ForgetWriterFormat();
  }
  // The objects stay only when a writer was accepted and QuorUnlink is 0. With no accepted writer
  // they are removed even if QuorUnlink is 0, which ReopenBrokenLink uses to force removal by
  // clearing the tag first.
  const bool remove = !(accepted && unlink_ == 0);
  if (!remove) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Hold Shared memory");
  } else {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Unlink Shared memory");
    if (command.base) {
      // Clears the words from the end down to offset 0. The offset is unsigned, so the loop counts
      // one word ahead and stops below 4 instead of testing for a value under 0, which would never
      // come.
      for (uint32_t offset = quor::kCommandSize; offset >= 4; offset -= 4) quor::StoreWord(command, offset - 4, 0);
    }
  }
  QuorObjectClose(&command_, remove);
  for (QuorObject& slot : slots_) QuorObjectClose(&slot, remove);
  for (QuorObject& block : blocks_) QuorObjectClose(&block, remove);
  for (auto& region : slotRegions_) region = {};
  for (auto& region : blockRegions_) region = {};
  nv_ = na_ = 0;
}

// Tells whether a fault was noted on any object in use. It is asked before a step uses the link
// and again after data was copied out, because a copy from an object that faulted must not be
// handed on.
bool CQuorDriver::LinkBroken() const {
  if (QuorGuardBroken(command_.guard)) return true;
  for (int i = 0; i < nv_; ++i) {
    if (QuorGuardBroken(slots_[i].guard)) return true;
  }
  for (int i = 0; i < na_; ++i) {
    if (QuorGuardBroken(blocks_[i].guard)) return true;
  }
  return false;
}

void CQuorDriver::ReopenBrokenLink(double now) {
  // A fault that persists (a tmpfs that stays full) is retried once a second and logged at most
  // every 5 s.
  if (now - lastReopen_ < kReopenInterval) return;
  lastReopen_ = now;
  if (now - lastReopenLog_ >= kNoSyncInterval) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Shared memory fault (object truncated or memory full), reopen the link");
    lastReopenLog_ = now;
  }
  // Sent only while active, and active_ is cleared right after, so repeated attempts to reopen do
  // not report the same loss again.
  if (active_ && callback_) callback_->OnEvent(kCapEventSignalLost);
  active_ = false;
  if (open_) {
    // The faulting objects are replaced (nobody accepted: they are removed), and the writer finds
    // them gone and attaches again.
    if (command_.region.base) quor::StoreWord(command_.region, quor::kOffAcceptedTag, 0);
    TransportDestroy();
  }
  // After a failed attempt open_ is false and the guards no longer tell of a fault, so this flag
  // is what makes Step try again. Without it, Step would only log that there is no access.
  reopenPending_ = !TransportCreate();
  if (reopenPending_) LogPrint(LOG_ERROR, LogTimer(), kTag, "Quorvel device open FAILS");
}

// Opens the transport and starts the task; returns 1 on success and 0 on failure. If the task
// already exists, only the transport is opened again where needed. Creation is tried with FIFO
// scheduling, then round robin, then the default, so a lack of real-time rights costs priority but
// not the device.
int CQuorDriver::OpenDevice(int) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "OpenDevice");
  if (!TransportCreate()) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Quorvel device open FAILS");
    return 0;
  }
  if (TskIsCreated()) return 1;
  if (TskCreate("CapQuorvel", 1, 10, THREAD_POLICY_FIFO) != 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Can't create RealTime FIFO Tsk err %i - %s", errno, strerror(errno));
    if (TskCreate("CapQuorvel", 1, 10, THREAD_POLICY_RR) != 0) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Can't create RealTime RR Tsk err %i - %s", errno, strerror(errno));
      if (TskCreate("CapQuorvel", 1) != 0) {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "Can't create Tsk err %i - %s", errno, strerror(errno));
        return 0;
      }
    }
  }
  if (!TskIsRunning()) TskStart();
  return 1;
}

void CQuorDriver::CloseDevice() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "CloseDevice");
  // The task is stopped and waited for before the objects go, and without holding the mutex: Step
  // takes it, so waiting here with it held could block both threads for good.
  if (TskIsCreated()) {
    if (!TskIsStopRequested()) TskStop();
    while (TskIsRunning()) Sleep(50);
    LogPrint(LOG_INFO, LogTimer(), kTag, "TskClose");
    TskClose();
  }
  TransportDestroy();
  CriticalHold held(&mutex_);
  // Left set, this would make the first step after a later open run the reopening of a broken
  // link.
  reopenPending_ = false;
  DropHeld();
}

void CQuorDriver::DestroyAtExit() {
  if (!open_) return;
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Quorvel TransportDestroy AtEmergencyAppExit");
  if (TskIsCreated() && !TskIsStopRequested()) {
    TskStop();
    TskWake();
  }
  // Waits for the task for about 20 ms at most, 20 sleeps of 1 ms, and then goes on whether it has
  // ended or not, unlike CloseDevice, which waits until it has.
  for (int i = 0; i < 20 && TskIsRunning(); ++i) Sleep(1);
  TransportDestroy();
}

// Stores what the chain would like to receive. PublishRequirements passes it to the writer while
// nothing is streaming; once asked_ is set, its size and rate take precedence. The audio format is
// not used, and the result is 0 in each case.
int CQuorDriver::SetRequiredFormat(const VideoFrameFormat* format, const CapAudioFormat*) {
  if (!format) return 0;
  CriticalHold held(&mutex_);
  required_ = *format;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Setup Required Fmt %s", VideoFormatText(required_));
  return 0;
}

int CQuorDriver::GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audioCapability) {
  if (input) *input = 0;
  CriticalHold held(&mutex_);
  // Remembers that the chain has read the format, so a change that comes while no callback is set
  // can be noted by FollowFormat and reported at StartCapture. Reading it now settles a change
  // noted earlier.
  formatAsked_ = true;
  formatUnheard_ = false;
  if (!active_) return kCapNothingConnected;
  if (format) *format = current_;
  if (audioCapability) *audioCapability = CapAudioFormat{0x40, 8, 16};
  return kCapSignalPresent;
}

int CQuorDriver::StartCapture(CCapCallBack* callback, const VideoFrameFormat* format, const CapAudioFormat*, int) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", std::string(68, '-').c_str());
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s %s", "StartCapture", format ? VideoFormatText(*format) : "");
  CriticalHold held(&mutex_);
  // An earlier capture ends first, and its callback hears of it, even if the new start is then
  // rejected.
  StopCapture();
  const quor::Region& command = command_.region;
  if (!open_ || !command.base) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Start rejected due no communication area");
    return kCapStartNoSignal;
  }
  const uint32_t tag = quor::LoadWord(command, quor::kOffAcceptedTag);
  if (tag == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Start rejected due no Plugin connected");
    return kCapStartNoSignal;
  }
  // An accepted writer is not enough: until one of its pictures is taken, current_ holds defaults
  // or an earlier writer's format, and the chain would be built on that.
  if (!active_) {
    char writer[16];
    quor::WriterText(writer, sizeof(writer), tag, quor::LoadWord(command, quor::kOffAcceptedId));
    LogPrint(LOG_INFO, LogTimer(), kTag, "Start rejected due Plugin %s not Active (unknown format)", writer);
    return kCapStartNoSignal;
  }
  callback_ = callback;
  capturing_ = callback ? 1 : 0;
  if (formatUnheard_ && callback_) {
    // The writer's format changed after the chain read it, before this start: the chain was built
    // for a format the pictures no longer have. It hears of the change now, as it would have
    // while capturing, and rebuilds.
    formatUnheard_ = false;
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Input Format changed before the capture start, New Fmt %s",
             VideoFormatText(current_));
    // This sets capturing_ back to 0 but leaves callback_ in place, so no pictures are handed over
    // until the chain calls StartCapture again.
    ReportFormatChange();
  }
  return kCapStarted;
}

void CQuorDriver::StopCapture() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "StopCapture");
  CriticalHold held(&mutex_);
  // Sent before the callback is cleared, and only while capturing. After ReportFormatChange, which
  // has already sent the stopped event, a call here sends no second one.
  if (capturing_ && callback_) callback_->OnEvent(kCapEventStopped);
  capturing_ = 0;
  callback_ = nullptr;
}

void CQuorDriver::ReleaseFrame(CapFrame* frame) {
  // A pool picture is known by its buffer pointer together with a bufferSize of 0, as they are
  // wrapped here. Records with another size, or without planes, are left as they are.
  if (!frame || !frame->buffer || frame->bufferSize != 0 || !frame->planeY) return;
  QuorPicturePool::Drop(static_cast<QuorPictureBuffer*>(frame->buffer));
  ClearRecord(frame);
}

void CQuorDriver::DropHeld() {
  QuorPicturePool::Drop(held_);
  held_ = nullptr;
}

// Points the frame at the held picture without copying and takes a reference for it, which
// ReleaseFrame gives back. If nothing is held, or the held buffer is too small for the current
// pack and size, the frame ends up without a picture.
void CQuorDriver::WrapHeld(CapFrame* frame) {
  const VideoPack pack = EffectivePack(pack_);
  const uint32_t rowBytes = VideoPackBytes(pack, current_.width);
  if (!held_ || rowBytes == 0 || QuorPicturePool::Size(held_) < uint64_t(rowBytes) * current_.height) {
    ClearRecord(frame);
    return;
  }
  QuorPicturePool::AddRef(held_);
  CVideoFrame::Wrap(frame, current_, pack, QuorPicturePool::Data(held_), int32_t(rowBytes), int32_t(rowBytes), held_,
                    0);
}

// Sets the rate and the times that follow from it. For 29970 the period is 1 / 29.97 = 0.03337 s,
// rounded to 33 ms, and the step sleep is 33 / 10 = 3, so the task looks about ten times per
// frame. A rate of 0 or less gives a period of 0 and a sleep of 1.
void CQuorDriver::SetRate(int32_t rate) {
  current_.rate = rate;
  framePeriod_ = rate > 0 ? 1.0 / (rate * 0.001) : 0.0;
  framePeriodMs_ = uint32_t(std::lround(framePeriod_ * 1000.0));
  TskSetStepSleep(int(std::max<uint32_t>(framePeriodMs_ / 10, 1)));
}

int CQuorDriver::OnThreadStart() {
  CriticalHold held(&mutex_);
  TskSetStepSleep(int(std::max<uint32_t>(framePeriodMs_ / 10, 1)));
  const double now = Now();
  // lastFrameWall_ equal to taskStart_ means that no frame has been taken yet; TakeVideo tests for
  // this before it measures a period.
  taskStart_ = lastNoSync_ = lastReport_ = lastFrameWall_ = now;
  lastEmpty_ = 0;
  // The mean period is in seconds although the rate is in thousandths: 1000 / 29970 = 0.03337.
  meanPeriod_ = current_.rate != 0 ? 1000.0 / current_.rate : 0;
  measuredRate_ = current_.rate * 0.001;
  reportInterval_ = settings_ ? settings_->GetInt("QuorLog", 0) : 0;
  if (open_) {
    PublishRequirements();
    QuorSoundPost sound;
    // Posts left from before the task ran are thrown away: the sound post is finished unplayed,
    // the video ready word is cleared, and the slot counts are cleared below.
    if (QuorPeekSoundPost(command_.region, &sound)) QuorFinishSoundPost(command_.region, sound, blockRegions_, na_);
    quor::ReleaseWord(command_.region, quor::kOffVideo + quor::kVideoReady, 0);
  } else {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "MAPPED FILE ACCESS ERRORR!, start as administrator");
  }
  QuorClearCounts(slotRegions_, nv_);
  return 0;
}

int CQuorDriver::OnThreadEnd(int result) {
  LogPrint(LOG_NOTICE, LogTimer(), kTag, "TSK exits");
  return result;
}

// Tells the writer the capture state and the format wanted from it: the current one while
// streaming, otherwise the one set by SetRequiredFormat. Without a callback, the state words are
// left as they were.
void CQuorDriver::PublishRequirements() {
  const quor::Region& command = command_.region;
  const bool streaming = callback_ && callback_->IsStreaming() != 0;
  if (callback_) {
    QuorPublishState(command, streaming ? 1 : 0, callback_->RestartOnSyncLoss(), GetUTicks64() / 1000);
  }
  VideoFrameFormat required = streaming ? current_ : required_;
  // The writer compares its pictures' size and rate with these: they say whether it is heard.
  if (asked_.set) {
    required.width = asked_.width;
    required.height = asked_.height;
    required.rate = asked_.rate;
  }
  QuorPublishRequired(command, required);
}

// Runs when no post is waiting. It accepts a new writer, declares a silent one inactive after 2 s,
// lets a different pending writer take its place, and fills gaps in an active capture with empty
// frames.
void CQuorDriver::RunIdleRules(double now) {
  const quor::Region& command = command_.region;
  const double dt = now - lastActivity_;
  const uint32_t acceptedTag = quor::LoadWord(command, quor::kOffAcceptedTag);
  const uint32_t acceptedId = quor::LoadWord(command, quor::kOffAcceptedId);
  const uint32_t connectTag = quor::LoadWord(command, quor::kOffConnectTag);
  const uint32_t connectId = quor::AcquireWord(command, quor::kOffConnectId);
  char text[16];
  if (acceptedTag == 0) {
    if (connectTag != 0) {
      quor::WriterText(text, sizeof(text), connectTag, connectId);
      LogPrint(LOG_INFO, LogTimer(), kTag, "New Connection accepted %s", text);
      // The id goes first and the tag follows with release order, so whoever sees the new tag
      // through an acquiring read also sees the id that belongs to it.
      quor::StoreWord(command, quor::kOffAcceptedId, connectId);
      quor::ReleaseWord(command, quor::kOffAcceptedTag, connectTag);
      lastActivity_ = now;
      ForgetWriterFormat();
    }
    return;
  }
  // Two frame periods without a post, about 67 ms at 29.97 fps, are ordinary jitter and have no
  // effect.
  if (dt <= 2 * framePeriod_) return;
  bool noSyncNow = false;
  if (now - lastNoSync_ > kNoSyncInterval) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "No SYNC file %.3fsec", dt);
    lastNoSync_ = now;
    noSyncNow = true;
  }
  if (dt > kSilenceTimeout) {
    // A silent writer sends nothing that is refused.
    refusal_ = Refusal{};
    if (active_) {
      if (callback_) callback_->OnEvent(kCapEventSignalLost);
      active_ = false;
      // The writer's own old request is cleared with the loss, so what shows up in these words
      // later is a fresh request. The accepted words stay: the same writer can go on posting and
      // become active again without a new handshake.
      quor::StoreWord(command, quor::kOffConnectTag, 0);
      quor::StoreWord(command, quor::kOffConnectId, 0);
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Timeout of connection %.3fsec, set to Inactive", dt);
    }
    const uint32_t pendingTag = quor::LoadWord(command, quor::kOffConnectTag);
    const uint32_t pendingId = quor::LoadWord(command, quor::kOffConnectId);
    // Only a complete request from someone else ends the silent writer's place. All four words are
    // then cleared, the request included, so the new writer is accepted once its request is in the
    // words again.
    if (pendingTag != 0 && pendingId != 0 && (pendingTag != acceptedTag || pendingId != acceptedId)) {
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Timeout of connection %.3fsec, drop connection due new pending request",
               dt);
      quor::WriterText(text, sizeof(text), acceptedTag, acceptedId);
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Connected Plugin %s", text);
      quor::WriterText(text, sizeof(text), pendingTag, pendingId);
      LogPrint(LOG_WARNING, LogTimer(), kTag, "Pending   Plugin %s", text);
      for (uint32_t offset : {quor::kOffAcceptedTag, quor::kOffAcceptedId, quor::kOffConnectTag, quor::kOffConnectId}) {
        quor::StoreWord(command, offset, 0);
      }
      ForgetWriterFormat();
    }
  }
  if (active_ && capturing_ && hostTaken_ && callback_) {
    // Carries the writer's clock on by the time that has passed since its last post. With a last
    // post at 10.000 and 0.070 s of silence, the empty frame is stamped 10.070, and the next must
    // be more than one frame period later. At 2 s of silence active_ is cleared and the empty
    // frames end.
    const double r = dt + lastPostTime_;
    if (r > lastEmpty_ + framePeriod_) {
      lastEmpty_ = r;
      callback_->OnVideoFrame(nullptr, nullptr, r);
      if (dt < 1.0) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "No activity, DROP  TS %.3f", r);
      } else if (noSyncNow) {
        LogPrint(LOG_INFO, LogTimer(), kTag, "No activity, DROP  TS %.3f continue", r);
      }
    }
  }
}

// Plays a waiting sound post if a capture wants it, and finishes the post in either case; left
// unfinished, it would be found again at the next step.
void CQuorDriver::TakeSound(StepContext& context) {
  QuorSoundPost post;
  if (!QuorPeekSoundPost(command_.region, &post)) return;
  context.soundTime = post.timeMs() * 0.001;
  const QuorSoundSpan span = QuorCheckSoundPost(post, blockRegions_, na_);
  if (active_ && hostTaken_ && capturing_ && callback_ && post.frames() != 0 && span.bytes != 0) {
    // The samples are copied out of shared memory before the callback sees them, so the link can
    // be checked after the read and a copy from a faulted object dropped.
    int16_t samples[kSoundSamples];
    memcpy(samples, blockRegions_[post.block()].base + quor::kSlotHeader, span.bytes);
    // Bytes per channel, halved for 16-bit samples: 6400 bytes in 2 channels give 1600 frames.
    // channels is used as a divisor only after span.bytes was found not to be 0.
    const int frames = int((span.bytes / span.channels) / 2);
    if (frames != 0 && !LinkBroken()) {
      callback_->OnAudioData(samples, int(span.channels), frames, context.soundTime);
      context.soundCopied = true;
    }
  }
  QuorFinishSoundPost(command_.region, post, blockRegions_, na_);
}

void CQuorDriver::LogRefusal(int fault, const QuorVideoPost& post, const QuorPicturePlan& plan) {
  const double now = Now();
  const uint32_t size = post.Descriptor(quor::kDescSize);
  const uint32_t rate = post.Descriptor(quor::kDescRate);
  // A refusal for another reason, size or rate is told at once; the same again every 5 s.
  const bool same = fault == lastRefusal_.fault && size == lastRefusal_.size && rate == lastRefusal_.rate;
  if (same && now - lastRefusalLog_ < kRefusalLogInterval) return;
  lastRefusalLog_ = now;
  lastRefusal_ = {fault, size, rate};
  char reason[160];
  // Only this fault comes from the check made after the plan succeeded, so only here are the
  // plan's width, height and picture fault filled in for the text.
  if (fault == kQuorPostUncodable) {
    snprintf(reason, sizeof(reason), "%s: %ux%u, %s", QuorPostFaultText(fault), plan.width, plan.height,
             PictureFaultText(plan.pictureFault));
  } else {
    snprintf(reason, sizeof(reason), "%s", QuorPostFaultText(fault));
  }
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Post dropped (%s): slot %u size %u rate %u pack %08X", reason, post.slot(),
           size, rate, post.pack());
}

void CQuorDriver::NoteTaken(const QuorVideoPost& post) {
  const uint32_t size = post.Descriptor(quor::kDescSize);
  // The size word holds width * 10000 + height: 19201080 splits into 1920 and 1080. Publishing the
  // writer's own values back is how it learns that its format is accepted.
  asked_ = {true, size / 10000, size % 10000, int32_t(post.Descriptor(quor::kDescRate))};
  refusal_ = Refusal{};
}

void CQuorDriver::NoteRefused(int fault, const QuorVideoPost& post, const QuorPicturePlan& plan) {
  // Only a format is something the writer can change; the other faults are a broken writer's.
  if (fault != kQuorPostUncodable && fault != kQuorPostBadRate && fault != kQuorPostTooLarge) return;
  const uint32_t size = post.Descriptor(quor::kDescSize);
  refusal_.fault = fault;
  refusal_.pictureFault = fault == kQuorPostUncodable ? plan.pictureFault : 0;
  refusal_.width = size / 10000;
  refusal_.height = size % 10000;
  refusal_.rate = int32_t(post.Descriptor(quor::kDescRate));
  const uint32_t rows = QuorCroppedHeight(refusal_.height);
  // Looks for a size and rate near the refused ones that can be taken, using the rows left after
  // cropping. The result goes into asked_, which PublishRequirements shows the writer and
  // InputRefusalText shows the user.
  const InputPicture nearest = NearestInputFormat(refusal_.width, rows, refusal_.rate);
  // A 486-line picture is taken as 480 lines: its own height is kept when those all fit.
  asked_ = {true, nearest.width, nearest.height == rows ? refusal_.height : nearest.height, nearest.rate};
}

void CQuorDriver::ForgetWriterFormat() {
  // With this cleared, the next writer's commands alone cannot make it active: one of its pictures
  // must be taken first.
  announced_ = false;
  asked_ = AskedFormat{};
  refusal_ = Refusal{};
}

// Writes the current refusal as text and returns its length. With no refusal, the buffer holds an
// empty string and the result is 0; a null buffer or a size of 0 also gives 0.
int CQuorDriver::InputRefusalText(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  CriticalHold held(&mutex_);
  if (refusal_.fault == 0) return 0;
  const char* why = refusal_.fault == kQuorPostUncodable ? PictureFaultText(refusal_.pictureFault)
                                                          : QuorPostFaultText(refusal_.fault);
  const int length = snprintf(buffer, size, "Quorvel REFUSED: %ux%u at %.3f fps, %s; it codes %ux%u at %.3f fps",
                              refusal_.width, refusal_.height, refusal_.rate * 0.001, why, asked_.width,
                              asked_.height, asked_.rate * 0.001);
  // snprintf returns the length the whole text would have needed, which can exceed the buffer, or
  // a negative value on error. With a buffer of 64 and a text of 90 the result is 63, the
  // characters really written.
  return std::clamp(length, 0, int(size) - 1);
}

// Gives the time a post is handed on with. Say the last post was at 10.000 and empty frames ran to
// 10.100: a post at 10.033 is late and becomes 10.101, the next at 10.067 becomes 10.102, and one
// at 10.133 keeps its own time. A post at 0.000 is a restarted clock and is kept.
double CQuorDriver::HandedTime(double writerTime) {
  const double last = std::max(lastPostTime_, lastEmpty_);
  // A time before the writer's last one is its clock starting again, not a late frame.
  const bool late = writerTime >= lastWriterTime_ && writerTime < last;
  lastWriterTime_ = writerTime;
  // lastEmpty_ is pulled back along with a restarted clock. Left at the old, higher time, it would
  // hold back empty frames until the new clock had caught up with it.
  if (!late) {
    // In time, or the writer's clock started again (a new writer, a new play-out): its own time.
    lastEmpty_ = std::min(lastEmpty_, writerTime);
    return writerTime;
  }
  // A writer that fell behind posts frames whose periods empty frames already stood in for: with
  // their own times they would run the capture front's times (and the stream's stamps) backwards.
  const double handed = last + 0.001;
  const double now = Now();
  if (now - lastLateLog_ >= kRefusalLogInterval) {
    lastLateLog_ = now;
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Late post TS %.3f handed on as TS %.3f, after the empty frames", writerTime,
             handed);
  }
  return handed;
}

// The chain hears that the pictures' format changed: capture stops and the chain rebuilds.
void CQuorDriver::ReportFormatChange() {
  if (callback_) callback_->OnEvent(kCapEventFormatChanged);
  // Cleared between the two events, so the picture that brought the change is not handed over by
  // TakePicture later in the same step. callback_ is tested again because a callback may call
  // StopCapture from within the first event, which clears it.
  capturing_ = 0;
  if (callback_) callback_->OnEvent(kCapEventStopped);
}

// Brings current_ in line with a picture about to be taken and reports a change to the chain. The
// result has one bit per changed property, 0 for none: a new size together with a new rate gives 2
// | 4 = 6.
int CQuorDriver::FollowFormat(const QuorVideoPost& post, const QuorPicturePlan& plan) {
  int bits = 0;
  const bool streaming = callback_ && callback_->IsStreaming() != 0;
  if (post.pack() != pack_) {
    // The posted value is kept even when it is unknown, so the same pack in the next post does not
    // count as another change. current_ is described as UYVY in that case.
    pack_ = post.pack();
    if (plan.packKnown) {
      SetFormatFromPack(&current_, pack_);
      LogPrint(LOG_INFO, LogTimer(), kTag, "New %s", VideoFormatText(current_));
    } else {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Incorrect Quorvel Format specified %X (%s), switch to default YUV8b",
               pack_, TextVideoPack(pack_));
      SetFormatFromPack(&current_, kVideoPackUYVY);
    }
    if (settings_) settings_->SetInt("QuorPack", int(pack_));
    // The held picture is in the old pack.
    DropHeld();
    // While streaming, a new pack alone does not stop the capture: current_ already describes the
    // new pack, and the pictures go on under it. Size, rate and the other properties set their
    // bits in either case.
    if (!streaming) bits |= 1;
  }
  crop_ = plan.crop;
  if (plan.width != current_.width || plan.height != current_.height) {
    current_.width = plan.width;
    current_.height = plan.height;
    bits |= 2;
  }
  if (plan.rate != current_.rate) {
    SetRate(plan.rate);
    bits |= 4;
  }
  const uint8_t interlaced = post.Descriptor(quor::kDescInterlaced) != 0 ? 1 : 0;
  if (interlaced != current_.interlaced) {
    current_.interlaced = interlaced;
    bits |= 8;
  }
  const int colorimetry = ClampColorimetry(int(post.Descriptor(quor::kDescGamut)));
  if (colorimetry != current_.colorimetry) {
    current_.colorimetry = colorimetry;
    bits |= 0x10;
  }
  const int transfer = ClampTransfer(int(post.Descriptor(quor::kDescTransfer)));
  if (transfer != current_.transfer) {
    current_.transfer = transfer;
    bits |= 0x20;
  }
  const int range = ClampRange(int(post.Descriptor(quor::kDescRange)));
  if (range != current_.range) {
    current_.range = range;
    bits |= 0x40;
  }
  if (bits == 0) {
    // Must run before TakeVideo updates active_, as its old value tells a writer coming back from
    // one that was there all along. With a changed format, the change event is sent instead.
    if (!active_ && callback_) callback_->OnEvent(kCapEventSignalReturn);
    return 0;
  }
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Input Format changed (event#%d) packing: %s", bits, TextVideoPack(pack_));
  LogPrint(LOG_INFO, LogTimer(), kTag, "New Fmt %s", VideoFormatText(current_));
  meanPeriod_ = current_.rate != 0 ? 1000.0 / current_.rate : 0;
  measuredRate_ = current_.rate * 0.001;
  ReportFormatChange();
  // No one was there to hear the change, but the chain has read the old format. StartCapture
  // reports it later, unless GetFormat is called first.
  if (!callback_ && formatAsked_) formatUnheard_ = true;
  // The held picture has the old geometry and must not stand in for a picture of the new format.
  DropHeld();
  return bits;
}

// Fills a free frame set for one post and hands it on. The frame gets the new picture if it was
// copied whole, otherwise the held one, otherwise none. Posts on hold, from unknown hosts or
// outside a capture take no set.
void CQuorDriver::TakePicture(StepContext& context, const QuorVideoPost& post, const QuorPicturePlan& plan) {
  const uint32_t command = post.command();
  CapFrameSet* set = nullptr;
  if (capturing_ && hostTaken_ && command != quor::kCommandOnHold && callback_) set = callback_->GetFreeFrameSet();
  if (!set) return;
  CapFrameSetReset(set);
  CapFrame* frame = &set->frames[0];
  ClearRecord(frame);
  // A repeat reuses the held buffer without a copy. With nothing held, its slot is copied like
  // that of any other picture.
  if (context.picture && command == quor::kCommandRepeat && held_) {
    WrapHeld(frame);
  } else if (context.picture) {
    const uint64_t rowBytes = plan.rowBytes;
    const uint64_t need = rowBytes * plan.height;
    QuorPictureBuffer* buffer = pool_.Take(need + kPictureSlack);
    if (buffer) {
      CVideoFrame::Wrap(frame, current_, plan.pack, QuorPicturePool::Data(buffer), int32_t(rowBytes),
                        int32_t(rowBytes), buffer, 0);
      const quor::Region& slot = slotRegions_[post.slot()];
      // The cropped rows lie at the top of the slot and are stepped over: with 1440 bytes per row
      // and a crop of 4, the copy starts 5760 bytes into the picture.
      const uint64_t skip = rowBytes * uint64_t(plan.crop);
      // The slot's first word is the number of bytes the writer put there. If it covers less than
      // the cropped rows plus the picture, fewer than the needed bytes are copied and the picture
      // is not used.
      const uint64_t count = quor::AcquireWord(slot, 0);
      // The plan keeps (height + crop) rows inside the slot.
      const uint64_t bytes = std::min(need, count > skip ? count - skip : 0);
      memcpy(QuorPicturePool::Data(buffer), slot.base + quor::kSlotHeader + skip, size_t(bytes));
      // Only a complete copy from an unbroken link becomes the held picture. It then has two
      // references, the frame's and held_'s, so either can be dropped first. Otherwise the frame
      // gives up its single reference, and the older held picture is used below.
      if (bytes == need && !LinkBroken()) {
        QuorPicturePool::AddRef(buffer);
        DropHeld();
        held_ = buffer;
      } else {
        ReleaseFrame(frame);
      }
      context.frameTaken = true;
    }
  }
  if (!frame->planeY && held_) WrapHeld(frame);
  // The set goes back to the callback even without a picture, marked by state 0, so a set taken
  // from the free ones is not lost and the post's time still reaches the chain.
  set->state = frame->planeY ? 2 : 0;
  set->captureTime = context.postTime;
  callback_->PutFrameSet(set);
}

// Takes one video post through to the chain. The result is false only if no post was there; a post
// that is refused or from the wrong writer also gives true. On each of these paths a post with a
// picture has its slot freed, so that the writer can use it again.
bool CQuorDriver::TakeVideo(StepContext& context) {
  QuorVideoPost& post = context.post;
  if (!QuorTakeVideoPost(command_.region, &post)) return false;
  const quor::Region& command = command_.region;
  const uint32_t acceptedTag = quor::LoadWord(command, quor::kOffAcceptedTag);
  const uint32_t acceptedId = quor::LoadWord(command, quor::kOffAcceptedId);
  const bool picture = post.pack() != 0;
  if (post.tag() != acceptedTag || post.id() != acceptedId || acceptedTag == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "BAD PLUG ID");
    if (picture) QuorFreeSlot(slotRegions_, nv_, post.slot());
    return true;
  }
  if (post.command() == quor::kCommandDisconnect) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Plugin Disconnection request, do disconnection");
    QuorClearCounts(slotRegions_, nv_);
    for (uint32_t offset : {quor::kOffAcceptedTag, quor::kOffAcceptedId, quor::kOffConnectTag, quor::kOffConnectId}) {
      quor::StoreWord(command, offset, 0);
    }
    active_ = false;
    ForgetWriterFormat();
    if (callback_) callback_->OnEvent(kCapEventSignalLost);
    return true;
  }
  // Set before the picture is checked, so a writer whose pictures are refused still counts as
  // present and does not run into the silence timeout.
  lastActivity_ = context.now;
  QuorPicturePlan plan;
  if (picture) {
    // The slot number comes from the writer. One outside the open slots must not index
    // slotRegions_, so the plan gets a size of 0 for it.
    const uint64_t slotSize = post.slot() < uint32_t(nv_) ? slotRegions_[post.slot()].size : 0;
    int fault = QuorPlanPicture(post, nv_, slotSize, &plan);
    // A picture the encoder cannot code would stop the chain it is announced to.
    if (fault == kQuorPostOk) fault = QuorCheckCodable(&plan);
    if (fault != kQuorPostOk) {
      LogRefusal(fault, post, plan);
      NoteRefused(fault, post, plan);
      QuorFreeSlot(slotRegions_, nv_, post.slot());
      return true;
    }
  }
  const uint32_t commandCode = post.command();
  if (commandCode != quor::kCommandOnHold) {
    const char* vendor = "QUORVEL Plugin";
    const char* description = "Plugin";
    // Pictures are followed and handed on only for the two known host tags. For another tag this
    // becomes false, and TakePicture and TakeSound then pass nothing on.
    hostTaken_ = true;
    if (post.tag() == quor::kTagAvid) {
      vendor = "Quorvel AVID";
      description = "AVID";
    } else if (post.tag() == quor::kTagAdobe) {
      vendor = "Quorvel ADOBE";
      description = "ADOBE";
    } else {
      hostTaken_ = false;
    }
    snprintf(vendor_, sizeof(vendor_), "%s", vendor);
    snprintf(description_, sizeof(description_), "%s", description);
    if (hostTaken_ && picture) {
      FollowFormat(post, plan);
      announced_ = true;
      NoteTaken(post);
    }
  } else if (active_ && callback_) {
    callback_->OnEvent(kCapEventSignalLost);
  }
  // Commands alone announce no format: the writer is active once one of its pictures was taken.
  active_ = commandCode != quor::kCommandOnHold && announced_;
  context.picture = picture;
  // HandedTime compares with the previous post's time, so lastPostTime_ may only be overwritten
  // afterwards.
  context.postTime = HandedTime(double(post.timeMs()) * 0.001);
  lastPostTime_ = context.postTime;
  TakePicture(context, post, plan);
  // Freed only now that TakePicture has copied the picture; any earlier, the writer could
  // overwrite it during the copy.
  if (picture) QuorFreeSlot(slotRegions_, nv_, post.slot());
  if (context.frameTaken) {
    context.sinceLastFrame = context.now - lastFrameWall_;
    if (lastFrameWall_ != taskStart_) {
      // A running mean over about ten seconds of frames: for 29970, (29970 + 999) / 1000 is 30 in
      // whole numbers, so n = 300, and a new interval counts 1/300 against 299/300 for the old
      // mean. A rate of 0 gives n = 0 and leaves the mean alone.
      const double n = double(((current_.rate + 999) / 1000) * 10);
      if (n > 0) {
        meanPeriod_ = ((n - 1) * meanPeriod_) / n + (context.now - lastFrameWall_) / n;
        measuredRate_ = meanPeriod_ > 0 ? 1.0 / meanPeriod_ : 0;
      }
    }
    lastFrameWall_ = context.now;
  }
  return true;
}

// Logs one line on the step that took a post, at most once per reportInterval_ seconds. A QuorLog
// setting of 0 or less turns it off.
void CQuorDriver::SyncReport(const StepContext& context, double now) {
  if (reportInterval_ <= 0 || now - lastReport_ <= reportInterval_) return;
  LogPrint(LOG_INFO, LogTimer(), kTag,
           "Sync#%i A-%s(%.3f) V-%s(%.3f) | CB-%s ST %.3f DT %.3f RT %.3f | TSK %u AVP %u cN %i %s +%i %i MQ#%u %2.3ffps",
           int(context.post.slot()), context.soundCopied ? "ok" : "NO", context.soundTime,
           context.picture ? "ok" : "NO", context.postTime, capturing_ ? "on" : "OFF", context.now,
           context.sinceLastFrame, Now() - context.now, unsigned(TskStepSleep()), framePeriodMs_, stepCount_,
           VideoFormatSizeText(current_), crop_, int(context.post.Descriptor(quor::kDescSize)),
           context.post.buffersHint(), measuredRate_);
  lastReport_ = now;
}

int CQuorDriver::Step() {
  ++stepCount_;
  StepContext context;
  context.now = Now();
  CriticalHold held(&mutex_);
  // A known fault is dealt with before any shared word is read. The pending flag covers the time
  // when the last reopening failed and there is no open link to examine.
  if (reopenPending_ || (open_ && LinkBroken())) {
    ReopenBrokenLink(context.now);
    return 0;
  }
  if (!open_) {
    if (context.now - lastNoSync_ > kNoSyncInterval) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "MAPPED FILE ACCESS ERRORR!, start as administrator");
      lastNoSync_ = context.now;
    }
    return 0;
  }
  QuorDrainLog(command_.region);
  PublishRequirements();
  const bool sound = quor::AcquireWord(command_.region, quor::kOffSound + quor::kSoundReady) != 0;
  const bool video = quor::AcquireWord(command_.region, quor::kOffVideo + quor::kVideoReady) != 0;
  if (!sound && !video) {
    RunIdleRules(context.now);
  } else {
    // Sound goes first, so it is judged by the state before this step's video post: sound that
    // arrives together with a writer's first picture is not yet played.
    if (sound) TakeSound(context);
    if (video && TakeVideo(context)) {
      SyncReport(context, context.now);
      // The writer hears at its next post whether this one was taken.
      if (!LinkBroken()) PublishRequirements();
    }
    // Counts steps since the last post, and is reset only after SyncReport has printed it.
    stepCount_ = 0;
  }
  // A fault may also arise while this step reads or writes the objects. It is handled at once,
  // within the limit of one attempt per second.
  if (LinkBroken()) ReopenBrokenLink(context.now);
  return 0;
}
