/*
 * Turns a picture file into a ready overlay by building in one frame while readers use another,
 * then exchanging the two. Setting a file or a target only records what is wanted and wakes the
 * worker when there is something to do; the worker loads and builds. One lock covers the path and
 * its flags, the other the target and the frame pointers. The decoded picture stays in memory, so
 * a new target needs no second read of a file that may already be deleted.
 */
#include "capture/video/FileOverlay.h"

#include <unistd.h>

#include <cstring>
#include <utility>

#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "frames/FrameConversion.h"
#include "frames/FrameResize.h"
#include "frames/PictureFile.h"

namespace {

constexpr const char* kTag = "OVER";

// Every field counts, alpha too: a frame built for another target must not be published.
bool SameTarget(const VideoFrameFormat& a, const VideoFrameFormat& b) {
  return VideoFormatEquals(a, b) && a.alpha == b.alpha;
}

// Never destroyed: slices and the control socket may still call in while the process exits.
CFileOverlay* const g_FileOverlay = new CFileOverlay;

}  // namespace

CFileOverlay::CFileOverlay(Modules::ModuleRegistry* registry)
    : Modules::CModule(false, Modules::kRankFileOverlay, registry), back_(&frameA_), front_(&frameB_) {}

CFileOverlay::~CFileOverlay() {
  // The worker writes into the frames, so it has to end before their buffers are freed.
  TskClose();
  ModuleDestroy();
}

int CFileOverlay::ModuleCreate(CProfSect* pSect, CArgList*) {
  CProfSect& section = pSect ? *pSect : g_ProfSect;
  loaded_.store(0);
  autoRemove_ = section.GetInt("OverlayAutoRemove", 1);
  std::unique_lock<std::shared_mutex> frameHold(frameLock_);
  ready_.store(0);
  back_ = &frameA_;
  front_ = &frameB_;
  // The one place that holds both locks, frameLock_ first; code that ever needs both must keep
  // this order or risk a deadlock.
  std::lock_guard<std::mutex> pathHold(pathLock_);
  keep_ = 0;
  enabled_.store(0);
  return 0;
}

int CFileOverlay::ModuleStart() {
  if (TskCreate("FileOverlay", 0) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Cannot create the FileOverlay thread");
    return 1;
  }
  // One step per wake: for each new file and each target change.
  TskSetPause(true);
  TskStart();
  return 0;
}

void CFileOverlay::ModuleStopEvent() {
  if (TskIsCreated() && !TskIsStopRequested()) TskStop();
}

void CFileOverlay::ModuleStopWait() { TskClose(); }

void CFileOverlay::ModuleClose() {
  // Waits until the slices still blending have released the frame, then withdraws it.
  std::unique_lock<std::shared_mutex> hold(frameLock_);
  ready_.store(0);
  front_ = nullptr;
  enabled_.store(0);
}

void CFileOverlay::ModuleDestroy() {
  for (CVideoFrame* frame : {&frameA_, &frameB_, &loadedPicture_, &intermediate_}) frame->FreeBuffer();
}

void CFileOverlay::RemoveCurrentFileLocked(const char* next) {
  if (path_.empty() || autoRemove_ == 0 || keep_ != 0) return;
  // path_ was cut to kMaxPath when stored, so the new path is cut the same way before comparing.
  // Otherwise a 300-character path set twice would look like a different file and be deleted.
  if (next && path_ == std::string(next).substr(0, kMaxPath)) return;
  unlink(path_.c_str());
}

int CFileOverlay::SetFile(const char* path, int keep) {
  if (path && path[0] != '\0') {
    enabled_.store(1);
    {
      std::lock_guard<std::mutex> hold(pathLock_);
      // Must run before path_ and keep_ are overwritten, since it judges the old file by them.
      RemoveCurrentFileLocked(path);
      path_.assign(path, strnlen(path, kMaxPath));
      pending_ = true;
      keep_ = keep;
    }
    {
      // Until the new file is built, the previous picture is not shown again.
      std::unique_lock<std::shared_mutex> hold(frameLock_);
      ready_.store(0);
    }
    // Without a worker the file just stays pending, and the first step in OnThreadStart picks it
    // up.
    if (TskIsCreated()) TskWake();
  } else {
    // Lowered first, so that LockFrame refuses new readers at once; a build still under way then
    // publishes with ready_ 0.
    enabled_.store(0);
    std::lock_guard<std::mutex> hold(pathLock_);
    RemoveCurrentFileLocked(nullptr);
    path_.clear();
    pending_ = false;
  }
  return 1;
}

void CFileOverlay::Configure(const VideoFrameFormat& target) {
  {
    std::unique_lock<std::shared_mutex> hold(frameLock_);
    if (!SameTarget(target_, target)) {
      ready_.store(0);
      // The worker may wake before target_ is stored below, but it reads the target under this
      // same lock and so gets the new one. With no picture loaded there is nothing to rebuild.
      if (loaded_.load() != 0 && enabled_.load() != 0 && TskIsCreated()) TskWake();
    }
    target_ = target;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Config to %s", VideoFormatText(target));
}

const CVideoFrame* CFileOverlay::LockFrame() {
  // Spares the slices the lock while there is no overlay to blend.
  if (enabled_.load() == 0 || ready_.load() == 0) return nullptr;
  frameLock_.lock_shared();
  // Checked again under the lock, because the overlay may have been cleared or withdrawn since the
  // first look.
  if (enabled_.load() != 0 && ready_.load() != 0 && front_) return front_;
  frameLock_.unlock_shared();
  return nullptr;
}

void CFileOverlay::UnlockFrame() { frameLock_.unlock_shared(); }

int CFileOverlay::OnThreadStart() {
  // A file set before the worker existed is loaded before the first wait.
  Step();
  return CTskStage::OnThreadStart();
}

int CFileOverlay::Step() {
  LoadPending();
  // Also reached without a new file, after a target change: the picture loaded earlier is then
  // built again.
  if (loaded_.load() != 0) BuildAndPublish();
  return 0;
}

void CFileOverlay::LoadPending() {
  std::string path;
  int keep = 0;
  {
    std::lock_guard<std::mutex> hold(pathLock_);
    if (!pending_) return;
    path = path_;
    keep = keep_;
    // Cleared before the slow load, which runs without the lock, so that a file set meanwhile
    // raises it again and is not lost.
    pending_ = false;
  }
  const bool loaded = LoadPictureFilePlanar(path.c_str(), &loadedPicture_, 0) == 0;
  loaded_.store(loaded ? 1 : 0);
  if (!loaded) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error loading file %s", path.c_str());
    std::unique_lock<std::shared_mutex> hold(frameLock_);
    ready_.store(0);  // a file that cannot be read leaves no overlay
  }
  std::lock_guard<std::mutex> hold(pathLock_);
  // The same name set again meanwhile is a new file to read, not one to delete.
  const bool setAgain = pending_ && path_ == path;
  // Goes by the keep value copied with this path, as keep_ may already belong to a newer file. A
  // file that failed to load is deleted too.
  if (autoRemove_ != 0 && keep == 0 && !setAgain) unlink(path.c_str());
}

void CFileOverlay::BuildAndPublish() {
  VideoFrameFormat target;
  {
    std::shared_lock<std::shared_mutex> hold(frameLock_);
    target = target_;
  }
  const VideoFrameFormat& picture = loadedPicture_.format;
  for (;;) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "process to %s", VideoFormatText(target));
    // Scaling changes only size and depth: a 400x300 picture for a 1920x1080 target becomes
    // 1920x1080 at 8 bits in its own sampling and model. If those match the target it goes
    // straight into the back frame, else through intermediate_.
    VideoFrameFormat scaled = picture;
    scaled.width = target.width;
    scaled.height = target.height;
    scaled.bits = 8;
    // back_ changes only on this thread.
    const bool direct = target.model == picture.model && target.sampling == picture.sampling;
    CVideoFrame* scaleTarget = direct ? back_ : &intermediate_;
    if (!scaleTarget->AllocPlanar(scaled, false)) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Frame allocation error");
      return;
    }
    if (ResizeFrame(&loadedPicture_, scaleTarget, 0) != 0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Scaling error");
      return;
    }
    LogPrint(LOG_INFO, LogTimer(), kTag, "Scaled %ux%u to %ux%u", picture.width, picture.height, scaled.width,
             scaled.height);
    if (!direct) {
      VideoFrameFormat converted = scaled;
      converted.model = target.model;
      converted.sampling = target.sampling;
      if (!back_->AllocPlanar(converted, false) || !ConvertFrame(&intermediate_, back_)) {
        LogPrint(LOG_ERROR, LogTimer(), kTag, "Frame YUV conversion error");
        return;
      }
      LogPrint(LOG_INFO, LogTimer(), kTag, "Converted to %s %s", ColorSamplingName(back_->format.sampling),
               ColorModelName(back_->format.model));
    }
    // Runs with no lock held, so the hook may itself change the target.
    if (builtHook_) builtHook_();
    {
      std::unique_lock<std::shared_mutex> hold(frameLock_);
      if (SameTarget(target_, target)) {
        // The exclusive lock has waited for all readers, so the old front frame is free to become
        // the next back frame.
        std::swap(back_, front_);
        // After ModuleClose front_ is null and the swap moves that null into back_; the frame not
        // just published takes its place.
        if (!back_) back_ = front_ == &frameA_ ? &frameB_ : &frameA_;
        ready_.store(enabled_.load());
        return;
      }
      target = target_;
    }
    LogPrint(LOG_INFO, LogTimer(), kTag, "REPEAT");
  }
}

CFileOverlay* FileOverlayModule() { return g_FileOverlay; }

int SetFileOverlayFile(const char* path, int keep) {
  CFileOverlay* module = FileOverlayModule();
  return module ? module->SetFile(path, keep) : 1;
}

void ConfigureFileOverlay(const VideoFrameFormat& target) {
  if (CFileOverlay* module = FileOverlayModule()) module->Configure(target);
}

const CVideoFrame* LockFileOverlayFrame() {
  CFileOverlay* module = FileOverlayModule();
  return module ? module->LockFrame() : nullptr;
}

// A shared_mutex must be released by the thread that locked it, so the thread that got the frame
// calls this itself.
void UnlockFileOverlayFrame() {
  if (CFileOverlay* module = FileOverlayModule()) module->UnlockFrame();
}
