// The preview module under several threads: slices feeding bands while the preview thread
// finishes, sends, stores and fills run beside them, and a client that stops reading.

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "common/Eventually.h"
#include "common/TempDir.h"
#include "ConversionPictures.h"
#include "PreviewPictures.h"

namespace {

TEST(PreviewThreadsTest, FourSlicesFeedWhileThePicturesAreFinishedSentAndStored) {
  const VideoFrameFormat format = PlanarFormat(1280, 720, 1, 12, 0);
  PreviewSourceFrame source(format);
  const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 4);
  ASSERT_EQ(bands.size(), 4u);
  TempDir dir(TempDirPlace::kMemory);
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  std::atomic<int> frames{0};
  std::atomic<bool> done{false};
  constexpr int kFrames = 150;

  // The encoder: configures every frame, then lets the slices run and waits for them.
  std::atomic<int> frameToken{-1};
  std::atomic<int> slicesDone{0};
  std::vector<std::thread> slices;
  for (int s = 0; s < 4; ++s) {
    slices.emplace_back([&, s] {
      int seen = -1;
      while (!done.load()) {
        const int token = frameToken.load();
        if (token == seen) {
          std::this_thread::yield();
          continue;
        }
        seen = token;
        module.FeedSlice(unsigned(s), bands[size_t(s)]);
        slicesDone.fetch_add(1);
      }
    });
  }
  std::atomic<int> stored{0};
  std::atomic<int> sent{0};
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  std::thread drain([&] {
    std::vector<char> sink(1 << 16);
    while (read(pair[1], sink.data(), sink.size()) > 0) {
    }
  });
  std::thread client([&] {
    while (!done.load()) {
      for (unsigned slot = 0; slot < 3; ++slot) sent += module.Send(slot, pair[0]) > 0 ? 1 : 0;
      stored += module.Store(0, dir.File("s.bmp").c_str()) > 0 ? 1 : 0;
      module.FreshMask();
      std::this_thread::yield();
    }
    shutdown(pair[0], SHUT_WR);
  });
  for (int f = 0; f < kFrames; ++f) {
    module.Configure(format, 4, nullptr, 16.0 / 9);
    const int busy = module.Busy();
    if (f % 50 == 49) module.Finish();
    if (busy) {
      slicesDone.store(0);
      frameToken.store(f);
      while (slicesDone.load() < 4) std::this_thread::yield();
    }
    frames.fetch_add(1);
  }
  ASSERT_TRUE(Eventually([&] { return module.Store(2, dir.File("last.jpg").c_str()) > 0; }));
  // On a busy machine the client may have had no turn while the frames ran.
  EXPECT_TRUE(Eventually([&] { return stored.load() + sent.load() > 2; }));
  done.store(true);
  for (std::thread& t : slices) t.join();
  client.join();
  drain.join();
  close(pair[0]);
  close(pair[1]);
  EXPECT_EQ(frames.load(), kFrames);
}

TEST(PreviewThreadsTest, AClientThatStopsReadingHoldsNoEncoderThreadNorTheModule) {
  const VideoFrameFormat format = PlanarFormat(1920, 1080, 1, 8, 0);
  PreviewSourceFrame source(format);
  const std::vector<CVideoFrameView> bands = PreviewBands(source.frame, 2);
  TempDir dir;
  PreviewModuleRun run;
  SPrevWrap& module = run.Module();
  module.Configure(format, 2, nullptr, 16.0 / 9);
  FeedPreviewBands(module, bands, {0, 1});
  ASSERT_FALSE(run.WaitStored(0, dir.File("first.bmp")).empty());
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  const int small = 4096;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &small, sizeof(small));
  std::atomic<int> result{1};
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    result.store(module.Send(0, pair[0]));
    returned.store(true);
  });
  ASSERT_TRUE(Eventually([&] {
    int waiting = 0;
    return ioctl(pair[1], FIONREAD, &waiting) == 0 && waiting > 0;
  }));
  EXPECT_FALSE(returned.load()) << "the picture is larger than the socket takes";
  // The encoder and its slices go on: an unchanged and a changed format, then a whole picture.
  module.Configure(format, 2, nullptr, 16.0 / 9);
  module.Configure(format, 4, nullptr, 16.0 / 9);
  FeedPreviewBands(module, PreviewBands(source.frame, 4), {0, 1, 2, 3});
  EXPECT_GT(module.Store(0, dir.File("second.bmp").c_str()), 0);
  run.End();
  EXPECT_FALSE(returned.load());
  close(pair[1]);  // the client goes: the send fails without a signal
  sender.join();
  EXPECT_LT(result.load(), 0);
  close(pair[0]);
}

}  // namespace
