// Preview pictures: the small pictures of what the encoder sees, which the control socket serves
// and the console stores. The module "Preview" keeps four slots (a BMP within 512 x 288, a small
// JPEG within 512 x 288, a full JPEG within 2048 x 1080 and the command-line TIFF grab within
// 4096 x 2160, frames/PreviewKinds.h). A slot collects one picture from the bands of the coding
// slices while it is collecting; once every band came, the thread "Preview" finishes it (header,
// compression or file) and publishes it; sending or storing the published picture asks for the
// next one. So a preview costs encoder time only while somebody fetches it.
//
// Locks: each slot has a reader-writer fill lock (slices share it while they add rows; configuring,
// fills and finishing hold it exclusive) taken before its picture lock (guards the published
// picture). The published picture is shared: a send or a store takes a reference under the
// picture lock and sends or writes outside every lock, and a picture still being sent is never
// built over, so no encoder thread or slice waits for a client, a compression or a file.
// Configuring with an unchanged format compares under a small lock of its own, never under the
// fill lock that the preview thread holds while it compresses.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "framework/Modules.h"
#include "framework/system/SystemApi.h"
#include "frames/VideoFrame.h"

// A picture: the bytes of a complete file, shared by the slot and whoever sends or stores it.
// readers counts the sends and stores using the bytes now; a slot builds into a picture again
// only once none does.
struct PreviewPicture {
  explicit PreviewPicture(size_t size = 0) : bytes(size) {}
  std::vector<uint8_t> bytes;
  std::atomic<int> readers{0};
  bool Unread() const { return readers.load() == 0; }
};
using PreviewBytes = std::shared_ptr<PreviewPicture>;

// A published picture held for a send or a store; the slot builds nothing into it meanwhile.
class PreviewHold {
 public:
  PreviewHold() = default;
  PreviewHold(PreviewBytes held, int heldLength);
  ~PreviewHold();
  PreviewHold(PreviewHold&& other) noexcept;
  PreviewHold& operator=(PreviewHold&& other) noexcept;
  explicit operator bool() const { return picture_ != nullptr; }
  const uint8_t* Data() const { return picture_->bytes.data(); }
  int Length() const { return length_; }

 private:
  PreviewBytes picture_;
  int length_ = 0;
};

// The base of the preview kinds.
class SPrev {
 public:
  explicit SPrev(const char* name);
  virtual ~SPrev();
  SPrev(const SPrev&) = delete;
  SPrev& operator=(const SPrev&) = delete;

  // Writes the published picture to the path (replacing it whole); the bytes written, 0 when
  // nothing is published, below 0 on a failure (logged). Asks for the next picture.
  virtual int StoreFile(const char* path);
  virtual void SetQuality(int) {}
  virtual int GetQuality() { return 0; }
  // Allocates; 1 on success.
  virtual int Init() = 0;
  // Adapts to source, width and height; 1 on success.
  virtual int Configure() = 0;
  virtual void ClearBlack() = 0;
  virtual void FillBlue() = 0;
  // Takes one band (planes at its first row); parentSize and offset are FrameSize / FramePoint
  // words. Non-zero when taken.
  virtual int AddRows(unsigned slice, const CVideoFrameView& band, uint64_t parentSize, uint64_t offset) = 0;
  // Makes the complete picture ready to publish; non-zero on success.
  virtual int Finish() = 0;
  // Makes the finished picture the published one (under the picture lock).
  virtual void Publish() = 0;
  virtual void BeforeSend() {}

  // Limits default to 512 x 288; returns Init's result.
  int Setup(uint32_t limitW, uint32_t limitH, HANDLE wakeEvent);

  // The published picture (empty when none), taken under the picture lock; asks for the next
  // picture when the slot neither collects nor waits to be finished.
  PreviewHold TakePublished();

  std::atomic<int> ready{0};
  const char* name;
  std::atomic<int> initialised{0};
  std::atomic<int> configured{0};
  std::atomic<int> blank{0};
  uint32_t limitWidth = 0;
  uint32_t limitHeight = 0;
  uint32_t width = 0;   // under the fill lock
  uint32_t height = 0;  // under the fill lock
  std::mutex pictureLock;
  PreviewBytes readyData;  // under the picture lock
  int readyLength = 0;     // under the picture lock
  std::shared_mutex fillLock;
  VideoFrameFormat source;  // written under the fill lock and the format lock
  int sliceCount = 1;       // the same
  std::atomic<uint32_t> sliceMask{0};
  std::atomic<int> collecting{0};
  HANDLE event = nullptr;
  std::atomic<uint32_t> lastSent{0};
  // Guards the copies of source and sliceCount that the quick configure test compares.
  std::mutex formatLock;
  // The kind refused source and sliceCount (under the format lock): the same format is not
  // tried (nor its refusal logged) again until it changes or the module closes.
  bool refused = false;
};

// The preview module. The program's one is built before main and never destroyed (its slots may
// still be used while the process exits); tests build their own with a registry of their own.
class SPrevWrap : public Modules::CModule {
 public:
  static constexpr unsigned kSlots = 4;

  explicit SPrevWrap(Modules::ModuleRegistry* registry = nullptr);
  ~SPrevWrap() override;

  const char* GetName() override { return "Preview"; }
  // Builds the four slots; the grab slot with the command line's "grab", "grabstart", "grabnum".
  // 0 when all four were built, 1 otherwise, -1 without an event.
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;
  int ModuleStart() override;
  void ModuleStopEvent() override;
  void ModuleStopWait() override;
  void ModuleClose() override;
  void ModuleDestroy() override;

  // The free functions below, on this module's slots.
  void Configure(const VideoFrameFormat& format, int slices, const CVideoFrame* frame, double ratio);
  int Busy();
  int FeedSlice(unsigned slice, const CVideoFrameView& band);
  void Finish();
  void ClearAll();
  void ResetSlices();
  int Send(unsigned slot, int socket);
  int Store(unsigned slot, const char* path);
  void SetQuality(unsigned slot, int quality);
  int GetQuality(unsigned slot);
  int FreshMask();

  bool ThreadRuns();

 private:
  static DWORD ThreadEntry(LPVOID parameter);
  void ThreadBody();
  void ConfigureSlot(SPrev& slot, const VideoFrameFormat& format, int slices, const CVideoFrame* frame, double ratio);
  // Runs f on every built slot while holding the slots shared.
  template <typename F>
  void ForEachSlot(F f);

  HANDLE thread_ = nullptr;
  HANDLE event_ = nullptr;
  std::atomic<int> stop_{0};
  int started_ = 0;
  // The slots; the pointers change only under the exclusive hold (create, destroy).
  std::shared_mutex slotsLock_;
  SPrev* slots_[kSlots] = {};
};

// The program's preview module.
SPrevWrap& ProgramPreview();

// The video encoder's side.
// Adapts every slot to the format (height per eye) for the number of slices (0 counts as 1) and
// the picture ratio; with a frame of the same format, feeds it as the whole picture at once.
void PreviewConfigure(const VideoFrameFormat& format, int slices, const CVideoFrame* frame, double ratio);
// PreviewConfigure with the frame's own format and one slice; shows the frame.
void PreviewConfigureFor(const CVideoFrame* frame, double ratio);
// Non-zero while some slot collects a picture: only then do the slices feed their bands.
int PreviewBusy();
// A coding slice's band of the picture; its 3D-mode field carries its eye. Returns 1.
int PreviewFeedSlice(unsigned slice, const CVideoFrameView& band);
// Fills every configured slot that does not already hold a fill blue and completes it.
void PreviewFinish();
// Fills every configured slot black and completes it.
void PreviewClearAll();
void PreviewResetSlices();

// The control socket's and console's side.
// Sends the published picture of slot 0 to 3 whole on a connected socket: the bytes sent, 0 when
// nothing is published, below 0 when the send failed.
int PreviewSend(unsigned slot, int socket);
// Stores the published picture of the slot as a file: the bytes written, 0 when nothing is
// published, -1 for a slot that does not exist, below 0 when the store failed.
int PreviewStore(unsigned slot, const char* path);
// Clamps the quality to 0..100 for the slot's SetQuality.
void PreviewSetQuality(unsigned slot, int quality);
int PreviewGetQuality(unsigned slot);
// Bit 0: the small JPEG was sent within the last 10 s; bit 1: the full JPEG.
int PreviewFreshMask();
