// The file overlay: a picture laid over the video before it is coded, either a file the control
// socket names or the watermark picture the encoder sets when it opens. Module "FileOverlay"
// keeps that picture ready in exactly the layout of the encoder's frames (size, sampling and
// colour model, 8 bits, with the picture's alpha plane), so that each coding slice only blends
// it (frames/OverlayBlend.h).
//
// A worker stage, thread "FileOverlay", loads the file, scales it to the target size and converts
// it to the target's sampling and colour model in a back frame without any lock, then swaps it
// with the published front frame under the frame lock (a reader-writer lock that slices hold for
// reading while they blend). The worker runs one step each time it is woken: for a new file and
// for each target change. A target that changes while the worker builds a frame is noticed at the
// swap ("REPEAT") and the frame is built again before anything is published.
//
// With "OverlayAutoRemove" (default 1) a file set with keep 0 is deleted once it has been read,
// or when another file takes its place before it was read; a file with keep 1 is never deleted,
// and setting the same path again never deletes it. Log lines use the tag "OVER".
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "framework/Modules.h"
#include "framework/TaskStage.h"
#include "frames/VideoFrame.h"

class CFileOverlay : public CTskStage, public Modules::CModule {
 public:
  // Longest path kept; longer ones are cut.
  static constexpr size_t kMaxPath = 259;

  // Registers as a late module in the registry (the program's when null).
  explicit CFileOverlay(Modules::ModuleRegistry* registry = nullptr);
  ~CFileOverlay() override;

  const char* GetName() override { return "FileOverlay"; }
  // Reads "OverlayAutoRemove" from the section (the program's when null).
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override;
  // Creates and starts the worker; 1 when the thread cannot be created.
  int ModuleStart() override;
  void ModuleStopEvent() override;
  // Ends the worker and joins it.
  void ModuleStopWait() override;
  // Nothing is handed out afterwards.
  void ModuleClose() override;
  // Frees the frames.
  void ModuleDestroy() override;

  int OnThreadStart() override;
  int Step() override;

  // Sets (non-empty path) or clears (null or empty) the overlay file; 1.
  int SetFile(const char* path, int keep);
  // The format the overlay must have.
  void Configure(const VideoFrameFormat& target);
  // The published frame with the frame lock held for reading, or null (lock not held).
  const CVideoFrame* LockFrame();
  void UnlockFrame();

  // For tests: called on the worker between scaling and the swap.
  void SetBuiltHook(std::function<void()> hook) { builtHook_ = std::move(hook); }

 private:
  // Loads the file, deleting it afterwards when it is not to be kept; false when nothing loaded.
  void LoadPending();
  // Builds the back frame for the target and publishes it, again while the target changes.
  void BuildAndPublish();
  // Under pathLock_: deletes the current file when auto-remove is on, it is not kept and it is
  // not the path about to be set.
  void RemoveCurrentFileLocked(const char* next);

  std::atomic<int> ready_{0};    // the front frame matches the target (under frameLock_ to set)
  std::atomic<int> enabled_{0};  // a file is set
  std::atomic<int> loaded_{0};   // loadedPicture_ holds the last file (worker only)

  std::mutex pathLock_;
  std::string path_;     // the pending or last file, under pathLock_
  bool pending_ = false;  // path_ waits to be loaded, under pathLock_
  int keep_ = 0;          // the file of path_ is never deleted, under pathLock_

  std::shared_mutex frameLock_;
  VideoFrameFormat target_;  // under frameLock_
  CVideoFrame* back_;        // under frameLock_; built by the worker without the lock
  CVideoFrame* front_;       // under frameLock_

  CVideoFrame frameA_;
  CVideoFrame frameB_;
  CVideoFrame loadedPicture_;  // worker only
  CVideoFrame intermediate_;   // worker only: the picture scaled, in its own sampling and model

  int autoRemove_ = 1;
  std::function<void()> builtHook_;
};

// The program's module; the functions below act on it and do nothing (or return null) before it
// is built.
CFileOverlay* FileOverlayModule();

// Sets (non-empty path) or clears (null or empty) the overlay file; keep 1: never deleted.
// Returns 1.
int SetFileOverlayFile(const char* path, int keep);
// The format the overlay picture must have (the encoder's process format).
void ConfigureFileOverlay(const VideoFrameFormat& target);
// The overlay frame with its lock held for reading, or null; UnlockFileOverlayFrame once after
// each frame returned.
const CVideoFrame* LockFileOverlayFrame();
void UnlockFileOverlayFrame();
