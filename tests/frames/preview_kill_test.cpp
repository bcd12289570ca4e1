// Preview stores and grab files killed at any moment: a stored picture is the old file or the
// whole new one, and every grab file present is a whole TIFF.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/PictureReaders.h"
#include "common/TempDir.h"
#include "ConversionPictures.h"
#include "PreviewPictures.h"

namespace {

constexpr int kPreviewKillRounds = 5;

std::string PreviewGrabName(int n) {
  char name[16];
  snprintf(name, sizeof(name), "g_%03d.tif", n);
  return name;
}

TEST(PreviewKillTest, AKilledStoreLeavesTheOldFileOrTheWholeNewOne) {
  const VideoFrameFormat format = PlanarFormat(64, 36, 2, 8, 1);
  PreviewSourceFrame source(format);
  const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 1);
  const std::string old(5000, 'o');
  std::mt19937 random(11);
  int replaced = 0;
  int grabbed = 0;
  ChildResult last;
  for (int round = 0; round < kPreviewKillRounds; ++round) {
    TempDir dir(TempDirPlace::kMemory);
    const std::string shot = dir.File("shot.bmp");
    ASSERT_TRUE(WriteWholeFile(shot, old));
    const int killAfterMs = int(random() % 30);
    const std::string running = dir.File("running");
    const ChildResult child = RunInChildMeanwhile(
        [&] {
          PreviewModuleRun run({"-grab", dir.File("g_"), "-grabnum", "1000"});
          run.Module().Configure(format, 1, nullptr, 64.0 / 36);
          bool told = false;
          for (;;) {
            FeedPreviewBands(run.Module(), bands, {0});
            const bool stored = run.Module().Store(0, shot.c_str()) > 0;
            if (stored && !told && access(dir.File("g_000.tif").c_str(), F_OK) == 0) told = WriteWholeFile(running, "1");
          }
        },
        [&](pid_t child) {
          // Killed while it stores and grabs, some time after its first store and grab file.
          const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
          while (access(running.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < giveUp) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs));
          kill(child, SIGKILL);
        });
    const std::string stored = ReadWholeFile(shot);
    EXPECT_TRUE(stored == old || (stored.size() == 54 + 64 * 36 * 3 && stored.substr(0, 2) == "BM"))
        << "round " << round << ": " << stored.size() << " bytes; " << child.output;
    replaced += stored == old ? 0 : 1;
    last = child;
    // The files are written in order: the last one present is the one a kill could have cut.
    int present = 0;
    while (present < 1000 && access(dir.File(PreviewGrabName(present)).c_str(), F_OK) == 0) ++present;
    if (present > 0) {
      int width = 0;
      int height = 0;
      const std::string last = dir.File(PreviewGrabName(present - 1));
      EXPECT_EQ(MagickDump(last, 16, &width, &height).size(), 64u * 36u) << last;
    }
    grabbed += present;
  }
  EXPECT_GT(replaced, 0) << last.output;
  EXPECT_GT(grabbed, 0);
}

}  // namespace
