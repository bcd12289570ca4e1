/*
 * Takes the overlay module through its lifecycle with small PNG pictures made on the spot and
 * checks the frame that it hands out. A test puts the settings into an in-memory profile, creates
 * the module, gives it a target format and a picture path, and polls LockFrame until the worker
 * has published a frame. A frame that was handed out is given back with UnlockFrame, while a null
 * result needs no unlock. Log lines show the steps that the frame alone can't prove. The last test
 * takes the same path through the free functions, with Step called directly in place of a worker
 * thread.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <string>

#include "OverlayPictures.h"
#include "capture/video/FileOverlay.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "framework/Modules.h"

namespace {

bool OverlayFileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

const OverlayBandColour kOverlayRed{255, 0, 0, 255};
const OverlayBandColour kOverlayBlue{0, 0, 255, 128};

class FileOverlayTest : public testing::Test {
 protected:
  // Runs also when an ASSERT has ended the test early, so the worker is stopped before the
  // profile, folder and registry members are destroyed.
  ~FileOverlayTest() override {
    overlay_.ModuleStopEvent();
    overlay_.ModuleStopWait();
    overlay_.ModuleClose();
    overlay_.ModuleDestroy();
  }

  // The setting is written before ModuleCreate, which gets the section over this profile. A failed
  // ASSERT in here leaves just this helper, and the calling test runs on.
  void CreateOverlay(int autoRemove) {
    profile_.SetString("KV_HD_ENCODER", "OverlayAutoRemove", std::to_string(autoRemove).c_str());
    ASSERT_EQ(overlay_.ModuleCreate(&section_, nullptr), 0);
  }
  void StartOverlay() { ASSERT_EQ(overlay_.ModuleStart(), 0); }

  std::string Picture(const std::string& name, uint32_t width, uint32_t height, OverlayBandColour colour) {
    const std::string path = dir_.File(name);
    // EXPECT, because the fatal ASSERT macros can't be used in a function that returns a value.
    EXPECT_TRUE(SaveBandedOverlayPng(path, width, height, {colour}));
    return path;
  }

  // Waits until a frame is handed out; its format, and its first luma and alpha samples.
  struct Published {
    VideoFrameFormat format;
    // -1 lies outside the 8-bit sample range: it means that nothing was seen yet or, for alpha,
    // that the frame has no alpha plane.
    int luma = -1;
    int alpha = -1;
  };
  // Starts the worker for the target with the picture and waits until it is published.
  bool ShowOverlay(const VideoFrameFormat& target, const std::string& path, int keep, Published* seen) {
    StartOverlay();
    overlay_.Configure(target);
    overlay_.SetFile(path.c_str(), keep);
    return WaitPublished(seen);
  }
  // With width 0 the first frame handed out will do. Otherwise frames of another width are
  // unlocked and the polling goes on, which lets a test wait past a frame built for an earlier
  // target.
  bool WaitPublished(Published* seen, uint32_t width = 0) {
    return Eventually([&] {
      const CVideoFrame* frame = overlay_.LockFrame();
      if (!frame) return false;
      const bool wanted = width == 0 || frame->format.width == width;
      // The samples are copied while the frame is locked, as the pointer is not used after
      // UnlockFrame.
      if (wanted) *seen = {frame->format, frame->planeY[0], frame->planeA ? frame->planeA[0] : -1};
      overlay_.UnlockFrame();
      return wanted;
    });
  }

  // Members are destroyed in reverse order: the overlay goes before the registry it was given, and
  // the section before the profile it points to.
  LogCapture log_;
  MemoryProfile profile_;
  CProfSect section_{&profile_};
  TempDir dir_;
  Modules::ModuleRegistry registry_;
  CFileOverlay overlay_{&registry_};
};

struct RemovalCase {
  int autoRemove;
  int keep;
  bool deleted;
};

TEST_F(FileOverlayTest, DeletesALoadedFileOnlyWithAutoRemoveAndWithoutKeep) {
  // Deleting takes both conditions, autoRemove 1 and keep 0; the second and third case each break
  // one of them.
  const RemovalCase cases[] = {{1, 0, true}, {1, 1, false}, {0, 0, false}};
  for (const RemovalCase& test : cases) {
    // Ends the worker of the previous round before the module is created again under the next
    // setting.
    overlay_.ModuleStopWait();
    CreateOverlay(test.autoRemove);
    const std::string path = Picture("removal.png", 64, 32, kOverlayRed);
    Published seen;
    ASSERT_TRUE(ShowOverlay(OverlayTargetFormat(64, 32, 0), path, test.keep, &seen)) << test.autoRemove << test.keep;
    // Checked without polling: the file has to be gone by the time its frame is handed out.
    EXPECT_EQ(OverlayFileExists(path), !test.deleted) << test.autoRemove << test.keep;
    // Drops this round's frame, so that the next round's wait can't be met by it.
    overlay_.SetFile(nullptr, 0);
    unlink(path.c_str());
  }
}

TEST_F(FileOverlayTest, ASecondFileSetBeforeTheFirstIsReadDeletesTheFirstUnreadAndLoadsOnlyTheSecond) {
  CreateOverlay(1);
  // The worker isn't started until both files have been set, so the first one is certain to be
  // unread when the second takes its place.
  overlay_.Configure(OverlayTargetFormat(64, 32, 2, 1));
  const std::string first = Picture("first.png", 64, 32, kOverlayRed);
  const std::string second = Picture("second.png", 64, 32, kOverlayBlue);
  const std::string again = Picture("again.png", 64, 32, kOverlayBlue);
  overlay_.SetFile(first.c_str(), 0);
  overlay_.SetFile(second.c_str(), 0);
  EXPECT_FALSE(OverlayFileExists(first));
  // The same name set again is a new upload to read, not a file to delete.
  overlay_.SetFile(second.c_str(), 0);
  EXPECT_TRUE(OverlayFileExists(second));
  StartOverlay();
  Published seen;
  ASSERT_TRUE(WaitPublished(&seen));
  EXPECT_EQ(seen.alpha, 128);  // the blue band's alpha: the second file
  // A single line shows that the first file was never processed.
  EXPECT_EQ(log_.Starting("3 OVER: process to").size(), 1u);
  EXPECT_TRUE(Eventually([&] { return !OverlayFileExists(second); }));
  // A file with keep set is never deleted, neither when read nor when another takes its place.
  overlay_.SetFile(again.c_str(), 1);
  // Waits until the worker has taken up the kept file, so that the next SetFile replaces a file
  // already read. That the first file no longer exists doesn't matter here.
  ASSERT_TRUE(Eventually([&] { return log_.Starting("3 OVER: process to").size() == 2; }));
  overlay_.SetFile(first.c_str(), 0);
  EXPECT_TRUE(OverlayFileExists(again));
}

TEST_F(FileOverlayTest, ScalesAnRgbPictureWithAlphaAndConvertsItToTheTargetsSamplingAndModel) {
  CreateOverlay(0);
  Published seen;
  ASSERT_TRUE(ShowOverlay(OverlayTargetFormat(1280, 720, 0), Picture("hd.png", 1920, 1080, {255, 255, 255, 200}), 1,
                          &seen));
  EXPECT_EQ(seen.format.width, 1280u);
  EXPECT_EQ(seen.format.height, 720u);
  EXPECT_EQ(seen.format.sampling, 0);
  EXPECT_EQ(seen.format.model, 0);
  EXPECT_EQ(seen.format.bits, 8u);
  EXPECT_EQ(seen.format.alpha, 1);
  EXPECT_EQ(seen.alpha, 200);
  // Narrow-range white would be 235, so 255 shows that the range was left alone.
  EXPECT_EQ(seen.luma, 255);  // full-range white, as the picture is
  EXPECT_TRUE(log_.Contains("OVER: Scaled 1920x1080 to 1280x720"));
  EXPECT_TRUE(log_.Contains("OVER: Converted to 4:2:0 YCC"));
}

TEST_F(FileOverlayTest, AnRgbTargetTakesTheScaledPictureWithoutConversion) {
  CreateOverlay(0);
  Published seen;
  ASSERT_TRUE(ShowOverlay(OverlayTargetFormat(32, 16, 2, 1), Picture("rgb.png", 64, 32, kOverlayRed), 1, &seen));
  EXPECT_EQ(seen.format.model, 1);
  EXPECT_EQ(seen.format.width, 32u);
  EXPECT_EQ(seen.luma, 0);  // green of red
  EXPECT_FALSE(log_.Contains("OVER: Converted"));
}

TEST_F(FileOverlayTest, ClearingTheFileStopsHandingOutTheFrameAtOnceAndATargetChangeUntilItIsRebuilt) {
  CreateOverlay(0);
  Published seen;
  ASSERT_TRUE(ShowOverlay(OverlayTargetFormat(64, 32, 1), Picture("clear.png", 64, 32, kOverlayRed), 1, &seen));
  overlay_.SetFile("", 0);
  // Asked for right after SetFile, without waiting: clearing takes effect in the call itself, not
  // when the worker gets to it.
  EXPECT_EQ(overlay_.LockFrame(), nullptr);

  overlay_.SetFile(dir_.File("clear.png").c_str(), 1);
  ASSERT_TRUE(WaitPublished(&seen));
  overlay_.Configure(OverlayTargetFormat(32, 16, 1));
  // Until the worker has rebuilt the frame for the new target none is handed out; then the new one.
  const CVideoFrame* stale = overlay_.LockFrame();
  // The worker runs alongside, so both outcomes are valid: null while it still builds, or the
  // 32-wide frame once it is done. The old 64-wide frame would fail.
  if (stale) {
    EXPECT_EQ(stale->format.width, 32u);
    overlay_.UnlockFrame();
  }
  ASSERT_TRUE(WaitPublished(&seen, 32));
}

TEST_F(FileOverlayTest, AMissingFileLogsAndLeavesNoOverlay) {
  CreateOverlay(1);
  Published seen;
  // A good picture is shown first, so the null frame at the end proves that a failed load doesn't
  // leave the earlier picture up.
  ASSERT_TRUE(ShowOverlay(OverlayTargetFormat(64, 32, 0), Picture("shown.png", 64, 32, kOverlayRed), 1, &seen));
  const std::string missing = dir_.File("missing.png");
  overlay_.SetFile(missing.c_str(), 0);
  ASSERT_TRUE(log_.WaitFor("5 OVER: Error loading file " + missing));
  EXPECT_EQ(overlay_.LockFrame(), nullptr);
}

TEST_F(FileOverlayTest, ATargetChangeWhileTheWorkerBuildsRepeatsTheBuildBeforePublishing) {
  std::mutex lock;
  std::condition_variable changed;
  bool built = false, released = false;
  // Holds the worker between building and publishing. The first call sets built, wakes the test
  // and sleeps until released; the repeated build finds built set and passes straight through. The
  // hook is in place before the worker starts, so the first build can't slip by.
  overlay_.SetBuiltHook([&] {
    std::unique_lock<std::mutex> hold(lock);
    if (built) return;
    built = true;
    changed.notify_all();
    changed.wait(hold, [&] { return released; });
  });
  CreateOverlay(0);
  StartOverlay();
  overlay_.Configure(OverlayTargetFormat(64, 32, 0));
  overlay_.SetFile(Picture("repeat.png", 64, 32, kOverlayRed).c_str(), 1);
  {
    std::unique_lock<std::mutex> hold(lock);
    // The time limit turns a worker that never builds into a failure instead of a hang.
    ASSERT_TRUE(changed.wait_for(hold, std::chrono::seconds(10), [&] { return built; }));
  }
  // The 64x32 frame is built but not yet published when the target becomes 48x16, so it has to be
  // dropped and built anew.
  overlay_.Configure(OverlayTargetFormat(48, 16, 0));
  EXPECT_EQ(overlay_.LockFrame(), nullptr);
  {
    std::lock_guard<std::mutex> hold(lock);
    released = true;
  }
  changed.notify_all();
  Published seen;
  ASSERT_TRUE(WaitPublished(&seen));
  EXPECT_EQ(seen.format.width, 48u);
  EXPECT_EQ(seen.format.height, 16u);
  EXPECT_EQ(log_.Count("3 OVER: REPEAT"), 1);
  overlay_.ModuleStopWait();  // the hook uses this test's locals
}

}  // namespace

namespace {

// The program's module as the encoder and the coding slices reach it, stepped on this thread.
TEST(FileOverlayProgramModule, TheFreeFunctionsReachTheProgramsModule) {
  TempDir dir;
  const std::string path = dir.File("program.png");
  ASSERT_TRUE(SaveBandedOverlayPng(path, 32, 16, {{0, 0, 0, 77}}));
  MemoryProfile profile;
  CProfSect section(&profile);
  // This module belongs to the program and not to a fixture, so the test closes and destroys it
  // itself at the end.
  CFileOverlay* module = FileOverlayModule();
  ASSERT_NE(module, nullptr);
  ASSERT_EQ(module->ModuleCreate(&section, nullptr), 0);
  ConfigureFileOverlay(OverlayTargetFormat(16, 8, 0));
  EXPECT_EQ(SetFileOverlayFile(path.c_str(), 1), 1);
  EXPECT_EQ(LockFileOverlayFrame(), nullptr);  // not built yet
  // ModuleStart is not called, so this one step does the worker's job and the frame is ready when
  // it returns.
  module->Step();
  const CVideoFrame* frame = LockFileOverlayFrame();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->format.width, 16u);
  EXPECT_EQ(frame->planeA[0], 77);
  UnlockFileOverlayFrame();
  EXPECT_EQ(SetFileOverlayFile(nullptr, 0), 1);
  EXPECT_EQ(LockFileOverlayFrame(), nullptr);
  EXPECT_TRUE(OverlayFileExists(path));  // kept
  module->ModuleClose();
  module->ModuleDestroy();
}

}  // namespace
