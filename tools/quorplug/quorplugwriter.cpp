// quorplugwriter: the host plug-in's transport client and processor packer outside a host. It
// renders the test clip (TestClipPattern.h) as a host would hand it over (float RGBA, rows from
// the bottom), packs each frame in two bands into a slot of the encoder's shared memory as 'RGBA',
// posts it with the clip's sound at the clip's rate, then disconnects. Once accepted it first
// posts skips (posts without a picture) for ten frame periods, as the plug-in's pacing thread
// does from its start until the host's first frames come through its queue. A frame whose time
// has passed (the machine is busy) is posted late rather than left out; one the encoder does not
// take within a second is left out.
//
//   quorplugwriter [--size W H] [--fps N] [--frames N] [--wait S] [--go-file F] [--end-file F]
// --go-file F: the first frame is posted every frame period (it tells the encoder the format)
// until the file F exists, and the clip plays from there ("GO"). --end-file F: after the clip
// ("HOLDING") its last frame is posted every frame period until the file F exists, so that the
// pictures the encoder still holds go on.
// Prints "ACCEPTED", "POSTED <n>" per frame, "REFUSED <w>x<h> CODED <w>x<h>" when the encoder
// begins refusing the pictures (what it codes instead) and "DONE"; exit status 0, 1 when the link
// never came, 2 on a usage error.
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "TestClipPattern.h"
#include "plugin/FramePack.h"
#include "plugin/Quorvel.h"
#include "tools/common/ToolUsage.h"

namespace {

double MonotonicSeconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void SleepUntil(double when) {
  const double left = when - MonotonicSeconds();
  if (left <= 0) return;
  timespec span{time_t(left), long((left - double(time_t(left))) * 1e9)};
  nanosleep(&span, nullptr);
}

constexpr const char* kUsage =
    "usage: quorplugwriter [--size W H] [--fps N] [--frames N] [--wait S] [--go-file F] [--end-file F]\n"
    "Posts the test clip, as a host hands the plug-in its float RGBA pictures, with its sound into\n"
    "the shared-memory link of an encoder whose capture driver is \"QUOR\", through the plug-in's own\n"
    "link client and packer. Prints ACCEPTED, POSTED <n> per frame and DONE; status 1 when the\n"
    "link never came.\n"
    "  --size W H    picture size, 32..4096 x 32..2160 (default 1280 720)\n"
    "  --fps N       frames per second (default 25)\n"
    "  --frames N    frames to post (default 50)\n"
    "  --wait S      seconds to wait for the link (default 10)\n"
    "  --go-file F   posts the first frame every frame period until the file F exists, then the clip\n"
    "  --end-file F  after the clip, posts its last frame every frame period until the file F exists\n";

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  ClipShape shape;
  shape.sampling = 1;
  double wait = 10.0;
  std::string goFile, endFile;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--size" && i + 2 < argc) {
      shape.width = uint32_t(atoi(argv[++i]));
      shape.height = uint32_t(atoi(argv[++i]));
    } else if (word == "--fps" && i + 1 < argc) {
      shape.rate = uint32_t(atoi(argv[++i])) * 100;
    } else if (word == "--frames" && i + 1 < argc) {
      shape.frames = uint32_t(atoi(argv[++i]));
    } else if (word == "--wait" && i + 1 < argc) {
      wait = atof(argv[++i]);
    } else if (word == "--go-file" && i + 1 < argc) {
      goFile = argv[++i];
    } else if (word == "--end-file" && i + 1 < argc) {
      endFile = argv[++i];
    } else {
      return ToolUsageError(kUsage);
    }
  }
  if (shape.width < 32 || shape.width > 4096 || shape.height < 32 || shape.height > 2160 || shape.rate == 0) {
    return ToolUsageError(kUsage);
  }
  setvbuf(stdout, nullptr, _IOLBF, 0);
  quorplug::InstallPackKernels();
  const double fps = shape.rate / 100.0;
  const int width = int(shape.width), height = int(shape.height);
  quorplug::QuorvelSetVideoFormat(width, height, fps, false, true, 8);
  quorplug::QuorvelSetInfoRange(quorplug::kQuorvelRangeFull);  // R'G'B' in [0, 1] fills the whole code range
  quorplug::QuorvelSetAudioFormat(kClipSoundChannels, int(kClipSoundRate));

  const double giveUp = MonotonicSeconds() + wait;
  while (!quorplug::QuorvelIsConnected()) {
    if (MonotonicSeconds() > giveUp) {
      printf("NO LINK\n");
      return 1;
    }
    quorplug::QuorvelSendOnHold();
    SleepUntil(MonotonicSeconds() + 0.05);
  }
  printf("ACCEPTED\n");
  // The descriptor of the skips tells the stream's format before any picture does.
  constexpr int kLeadInPeriods = 10;
  const double leadStart = MonotonicSeconds();
  for (int n = 0; n < kLeadInPeriods; ++n) {
    quorplug::QuorvelSendSkip(leadStart + n / fps);
    SleepUntil(leadStart + (n + 1) / fps);
  }

  std::vector<float> source(size_t(width) * height * 4), output(source.size());
  const quorplug::PackRect bounds{0, 0, width, height};
  const uint64_t soundPerFrame = uint64_t(kClipSoundRate * 100 / shape.rate);
  std::vector<int16_t> sound(soundPerFrame * kClipSoundChannels);
  const double start = MonotonicSeconds();
  uint32_t drawn = UINT32_MAX;
  uint32_t refusalsPrinted = 0;
  // Frame n, packed into a slot and posted with its sound at the time of the tick'th frame period;
  // true when the encoder took it.
  const auto play = [&](uint32_t n, uint32_t tick) {
    const double time = start + tick / fps;
    if (n != drawn) DrawClipFloatRgba(shape, n, source.data());
    drawn = n;
    const quorplug::PackImage in{reinterpret_cast<uint8_t*>(source.data()), int64_t(width) * 16, bounds};
    const quorplug::PackImage out{reinterpret_cast<uint8_t*>(output.data()), int64_t(width) * 16, bounds};
    SleepUntil(time);
    const double giveUp = MonotonicSeconds() + 1.0;
    quorplug::QuorvelFrame* frame = nullptr;
    while (!(frame = quorplug::QuorvelAllocVideoFrame(kVideoPackRGBA, width, height, 0)) &&
           MonotonicSeconds() < giveUp) {
      SleepUntil(MonotonicSeconds() + 0.002);
    }
    if (!frame) return false;
    quorplug::FloatCopyPackTo8b(frame, out, in, {0, 0, width, height / 2});
    quorplug::FloatCopyPackTo8b(frame, out, in, {0, height / 2, width, height});
    bool posted = false;
    while (!(posted = quorplug::QuorvelSendNew(time, frame)) && MonotonicSeconds() < giveUp) {
      SleepUntil(MonotonicSeconds() + 0.002);
    }
    quorplug::QuorvelReleaseVideoFrame(frame);
    for (uint64_t i = 0; i < soundPerFrame; ++i) {
      for (int c = 0; c < kClipSoundChannels; ++c) {
        sound[i * kClipSoundChannels + size_t(c)] = ClipSoundSample(shape, uint64_t(n) * soundPerFrame + i, c);
      }
    }
    quorplug::QuorvelPrebuffAudio(time, sound.data(), kClipSoundChannels, int(soundPerFrame), quorplug::kQuorvelS16);
    quorplug::QuorvelSendAudioBuffer();
    const quorplug::QuorvelRefusal refusal = quorplug::QuorvelPictureRefusal();
    if (refusal.refused && refusal.count != refusalsPrinted) {
      refusalsPrinted = refusal.count;
      printf("REFUSED %dx%d CODED %dx%d\n", refusal.width, refusal.height, refusal.codedWidth, refusal.codedHeight);
    }
    return posted;
  };
  uint32_t tick = 0;
  if (!goFile.empty()) {
    while (access(goFile.c_str(), F_OK) != 0) play(0, tick++);
    printf("GO\n");
  }
  for (uint32_t n = 0; n < shape.frames; ++n, ++tick) {
    if (play(n, tick)) printf("POSTED %u\n", n);
  }
  if (!endFile.empty() && shape.frames > 0) {
    printf("HOLDING\n");
    while (access(endFile.c_str(), F_OK) != 0) play(shape.frames - 1, tick++);
  }
  quorplug::QuorvelDisconnect();
  printf("DONE\n");
  return 0;
}
