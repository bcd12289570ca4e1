// quorwriter: the host plug-in's stand-in on the Quorvel shared-memory link. It attaches to the
// objects an encoder created, asks to be accepted, and posts the test clip (TestClipPattern.h)
// with its sound at the clip's rate, then disconnects. It is written from the link's writer rules
// on its own (raw offsets, nothing of the encoder's link code), so that it checks the encoder's
// reading instead of sharing its mistakes.
//
//   quorwriter [options]
//     --prefix P        object name prefix (default "/")
//     --pack CODE       UYVY (default) or any other four-letter VideoPack code with a packed row;
//                       UYVY, V210, RGBA, BGRA, R10L, AB30, R12L, L48R and A46L carry the clip
//                       (from 320 x 240; TestClipPictures.h), other packs and smaller sizes a
//                       byte pattern of the frame number
//     --size W H        picture size (default 1280 720; each side 1 to 8192, a picture larger than
//                       a slot is not posted)
//     --resize N W H    from frame N on, pictures of size W x H (as often as wanted, N rising)
//     --range R         full (default) or narrow: the range of the RGB packs' clip, announced in
//                       the descriptor (YCbCr packs are narrow in any case)
//     --fps N           frames per second (default 25)
//     --frames N        frames to post (default 50)
//     --id N            writer id (default: the monotonic clock, bit 0 set)
//     --no-sound        post no sound
//     --wait S          seconds to wait for the link and the acceptance (default 10)
//     --hostile NAME    after the frames, one post the rules forbid: slot99, width60000, height0,
//                       rate0, rate1, channels0, block5, count-max, log-past, foreign-id, unknown-pack,
//                       planar-pack; or half-post: fill a slot and its count, then die (SIGKILL)
//                       before the ready word
//     --hold            end with an on-hold post instead of disconnecting
//     --go-file F       post the first frame every frame period (it tells the encoder the format)
//                       until the file F exists, then play the clip from there ("GO"), so that
//                       the clip plays once the encoder captures in that format
//     --end-file F      after the clip ("HOLDING"), post its last frame every frame period until
//                       the file F exists, so that the pictures the encoder still holds go on
//     --dolby-tunnel F  tunnels the bytes of file F (a Dolby Vision metadata packet) in the low
//                       bits of each 'R10L' or 'R12L' picture
//     --dolby-parity F  writes the bytes of file F (HDMI metadata packets as they are sent, each
//                       three times) into the parity bits of each 'R10L' picture
//     --dolby-frames N  only the first N pictures carry the metadata (default: all)
// Before each post it follows the encoder: a link that went away (its magic changed) is attached
// to again ("LINK GONE", then "ACCEPTED"), one the encoder reopened (slot or block counts, or page
// id, changed) is mapped again ("REMAPPED"), and when its acceptance was cleared it asks again
// ("ASKING AGAIN", then "ACCEPTED"); "DROPPED" and exit status 1 when that does not succeed in
// time.
// Prints "ACCEPTED", "POSTED <n>" per frame and "DONE"; exit status 0, 1 when the link never came,
// 2 on a usage error.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DolbyEmbed.h"
#include "TestClipPattern.h"
#include "TestClipPictures.h"
#include "frames/VideoPack.h"
#include "tools/common/ToolUsage.h"

namespace {

constexpr uint32_t kWriterMagic = 0x03765651;
constexpr uint32_t kAvid = 0x44495641;
constexpr size_t kCommandBytes = 16384;

struct Options {
  std::string prefix = "/";
  VideoPack pack = kVideoPackUYVY;
  uint32_t width = 1280, height = 720, fps = 25, frames = 50, id = 0;
  struct Resize {
    uint32_t at, width, height;
  };
  std::vector<Resize> resizes;  // frame numbers rising
  bool sound = true, hold = false;
  ClipRgbRange range = ClipRgbRange::kFull;
  double wait = 10.0;
  std::string goFile;   // empty: play at once
  std::string endFile;  // empty: leave after the clip
  std::string hostile;
  std::vector<uint8_t> dolby;  // the metadata bytes, empty for none
  bool dolbyParity = false;
  uint32_t dolbyFrames = UINT32_MAX;
};

double Seconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

void Pause(double seconds) {
  if (seconds <= 0) return;
  timespec span{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
  nanosleep(&span, nullptr);
}

// A mapped object; words go through atomic accesses (the encoder reads them meanwhile).
struct Mapping {
  uint8_t* base = nullptr;
  size_t size = 0;
  uint32_t Get(size_t at) const { return __atomic_load_n(reinterpret_cast<uint32_t*>(base + at), __ATOMIC_ACQUIRE); }
  void Put(size_t at, uint32_t v) const { __atomic_store_n(reinterpret_cast<uint32_t*>(base + at), v, __ATOMIC_RELAXED); }
  void Publish(size_t at, uint32_t v) const {
    __atomic_store_n(reinterpret_cast<uint32_t*>(base + at), v, __ATOMIC_RELEASE);
  }
  void Put64(size_t at, uint64_t v) const {
    Put(at, uint32_t(v));
    Put(at + 4, uint32_t(v >> 32));
  }
};

Mapping MapExisting(const std::string& name, size_t size) {
  Mapping m;
  const int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return m;
  struct stat st {};
  if (fstat(fd, &st) == 0 && size_t(st.st_size) >= size) {
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) m = Mapping{static_cast<uint8_t*>(p), size};
  }
  close(fd);
  return m;
}

class Writer {
 public:
  explicit Writer(const Options& o) : o_(o) {}

  // Attaches, asks and maps; false when the link or the acceptance did not come in time.
  bool Connect() {
    const double end = Seconds() + o_.wait;
    double lastOpen = -1;
    while (Seconds() < end) {
      if (!cmd_.base && Seconds() - lastOpen >= 0.5) {
        lastOpen = Seconds();
        cmd_ = MapExisting(o_.prefix + "quorvel_cmd", kCommandBytes);
      }
      if (cmd_.base && cmd_.Get(0) == kWriterMagic) {
        if (cmd_.Get(64) == kAvid && cmd_.Get(68) == o_.id) {
          MapData();
          return true;
        }
        cmd_.Put(184, kAvid);
        cmd_.Publish(188, o_.id);
      } else if (cmd_.base) {
        Detach();
      }
      Pause(0.005);
    }
    return false;
  }

  void MapData() {
    nv_ = cmd_.Get(12);
    na_ = cmd_.Get(20);
    page_ = cmd_.Get(8);
    const uint32_t nv = std::min<uint32_t>(nv_, 32);
    const uint32_t na = std::min<uint32_t>(na_, 2);
    const size_t slotSize = std::max<uint32_t>(cmd_.Get(16), 16384);
    const size_t blockSize = std::max<uint32_t>(cmd_.Get(24), 16384);
    for (uint32_t i = 0; i < na; ++i) {
      blocks_.push_back(MapExisting(o_.prefix + "quorvel_pcm_" + std::to_string(i), blockSize));
      if (blocks_.back().base) blocks_.back().Publish(0, 0);
    }
    for (uint32_t i = 0; i < nv; ++i) {
      slots_.push_back(MapExisting(o_.prefix + "quorvel_pic_" + std::to_string(i), slotSize));
      if (slots_.back().base) slots_.back().Publish(0, 0);
    }
  }

  // The checks before every post (see the top of this file); false when the link or the
  // acceptance did not come back in time.
  bool StayConnected() {
    if (cmd_.Get(0) != kWriterMagic) {
      printf("LINK GONE\n");
      Detach();
      if (!Connect()) return false;
      printf("ACCEPTED\n");
      return true;
    }
    if (cmd_.Get(12) != nv_ || cmd_.Get(20) != na_ || cmd_.Get(8) != page_) {
      UnmapData();
      MapData();
      printf("REMAPPED\n");
    }
    if (cmd_.Get(64) == kAvid && cmd_.Get(68) == o_.id) return true;
    printf("ASKING AGAIN\n");
    // The encoder may clear the acceptance before it writes the new counts: the mapping made on
    // acceptance then is a re-map too.
    const uint32_t nv = nv_, na = na_, page = page_;
    UnmapData();
    if (!Connect()) return false;
    if (nv_ != nv || na_ != na || page_ != page) printf("REMAPPED\n");
    printf("ACCEPTED\n");
    return true;
  }

  int FreeSlot() const {
    for (size_t k = 0; k < slots_.size(); ++k) {
      const size_t i = (next_ + k) % slots_.size();
      if (slots_[i].base && slots_[i].Get(0) == 0) return int(i);
    }
    return -1;
  }

  // RGB packs in the range asked for, YCbCr narrow (word 7), as PackedFrame draws them.
  void Descriptor(uint32_t width, uint32_t height, uint32_t rate) const {
    const bool rgb = VideoPackIsRgb(o_.pack);
    const uint32_t range = rgb && o_.range == ClipRgbRange::kFull ? 0u : 1u;
    const uint32_t words[12] = {width * 10000 + height, rate, 0, rgb ? 1u : 0u, rgb ? 2u : 1u,
                                uint32_t(VideoPackBits(o_.pack)), 0, range, 0, 0, 1, 0};
    for (int i = 0; i < 12; ++i) cmd_.Put(224 + 4 * i, words[i]);
  }

  // One picture post; waits while the mailbox is full. With die, the writer is killed after the
  // slot and its count are written, before the ready word.
  bool PostPicture(const std::vector<uint8_t>& picture, uint64_t timeMs, uint32_t command, bool die = false) {
    const double end = Seconds() + 1.0;
    int slot = -1;
    while (Seconds() < end && (cmd_.Get(192) != 0 || (slot = FreeSlot()) < 0)) Pause(0.001);
    if (slot < 0 || picture.size() + 4 > slots_[slot].size) return false;
    memcpy(slots_[slot].base + 4, picture.data(), picture.size());
    Descriptor(o_.width, o_.height, o_.fps * 1000);
    cmd_.Put(280, o_.pack);
    cmd_.Put64(272, timeMs);
    cmd_.Put(284, o_.width * 10000 + o_.height);
    cmd_.Put(288, uint32_t(slot));
    cmd_.Put(292, uint32_t(-4));
    cmd_.Put(296, VideoPackBytes(o_.pack, o_.width));
    slots_[slot].Publish(0, uint32_t(picture.size()));
    if (die) raise(SIGKILL);
    cmd_.Put(212, 0);
    cmd_.Put(204, command);
    cmd_.Put(196, kAvid);
    cmd_.Put(200, o_.id);
    cmd_.Put(208, uint32_t(slots_.size()));
    cmd_.Publish(192, 1);
    next_ = size_t(slot + 1);
    return true;
  }

  void PostSound(const std::vector<int16_t>& samples, uint32_t frames, uint64_t timeMs) {
    if (blocks_.empty() || !blocks_[0].base || cmd_.Get(304) != 0) return;
    const size_t bytes = samples.size() * 2;
    if (bytes + 4 > blocks_[0].size) return;
    cmd_.Put(320, 48000);
    cmd_.Put(324, 2);
    cmd_.Put64(328, 0);
    cmd_.Put64(336, timeMs);
    cmd_.Put(344, 2);
    cmd_.Put64(352, 0);
    cmd_.Put(360, 0);
    memcpy(blocks_[0].base + 4, samples.data(), bytes);
    blocks_[0].Publish(0, uint32_t(bytes));
    cmd_.Put(348, frames);
    cmd_.Publish(304, 1);
  }

  void PostBare(uint32_t command) const {
    const double end = Seconds() + 1.0;
    while (Seconds() < end && cmd_.Get(192) != 0) Pause(0.001);
    cmd_.Put(204, command);
    cmd_.Put(196, kAvid);
    cmd_.Put(200, o_.id);
    if (command != 0) cmd_.Put(280, 0);
    cmd_.Publish(192, 1);
  }

  // A post that breaks the rules in one field (the encoder must drop it and run on).
  void Hostile(const std::string& name, const std::vector<uint8_t>& picture, uint64_t timeMs) {
    if (name == "half-post") {
      PostPicture(picture, timeMs, 3, true);
      return;
    }
    const double end = Seconds() + 1.0;
    while (Seconds() < end && cmd_.Get(192) != 0) Pause(0.001);
    if (name == "log-past") {
      cmd_.Put(1024 + 8, 0xFFFFFFF0u);
      cmd_.Put(1024 + 12, 0x7FFFFFFFu);
      return;
    }
    if (name == "channels0" || name == "block5" || name == "count-max") {
      cmd_.Put(344, name == "channels0" ? 0 : 2);
      cmd_.Put(360, name == "block5" ? 5 : 0);
      cmd_.Put(348, 100);
      if (!blocks_.empty()) blocks_[0].Publish(0, name == "count-max" ? 0xFFFFFFFFu : 400);
      cmd_.Publish(304, 1);
      return;
    }
    const int slot = FreeSlot();
    if (slot < 0) return;
    memcpy(slots_[slot].base + 4, picture.data(), std::min(picture.size(), slots_[slot].size - 4));
    Descriptor(name == "width60000" ? 60000 : o_.width, name == "height0" ? 0 : o_.height,
               name == "rate0" ? 0 : name == "rate1" ? 1 : o_.fps * 1000);
    const VideoPack pack = name == "unknown-pack" ? 0x12345678u : name == "planar-pack" ? kVideoPackNV12 : o_.pack;
    cmd_.Put(280, pack);
    cmd_.Put64(272, timeMs);
    cmd_.Put(288, name == "slot99" ? 99u : uint32_t(slot));
    slots_[slot].Publish(0, uint32_t(picture.size()));
    cmd_.Put(204, 3);
    cmd_.Put(196, kAvid);
    cmd_.Put(200, name == "foreign-id" ? o_.id ^ 0x100 : o_.id);
    cmd_.Publish(192, 1);
  }

 private:
  static void Unmap(Mapping* m) {
    if (m->base) munmap(m->base, m->size);
    *m = {};
  }

  void UnmapData() {
    for (Mapping& m : slots_) Unmap(&m);
    for (Mapping& m : blocks_) Unmap(&m);
    slots_.clear();
    blocks_.clear();
    next_ = 0;
  }

  void Detach() {
    UnmapData();
    Unmap(&cmd_);
  }

  const Options& o_;
  Mapping cmd_;
  std::vector<Mapping> slots_;
  std::vector<Mapping> blocks_;
  size_t next_ = 0;
  uint32_t nv_ = 0, na_ = 0, page_ = 0;  // as mapped
};

// Frame n in the pack: the clip itself (RGB as grey in the range the descriptor says), else a
// byte pattern of n.
std::vector<uint8_t> PackedFrame(const Options& o, uint32_t n) {
  const uint32_t rowBytes = VideoPackBytes(o.pack, o.width);
  std::vector<uint8_t> picture(size_t(rowBytes) * o.height);
  ClipShape shape;
  shape.width = o.width;
  shape.height = o.height;
  shape.rate = o.fps * 100;
  // The clip's number row and square need at least 320 x 240.
  if (o.width < 320 || o.height < 240 ||
      !DrawClipPicture(o.pack, o.range, shape, n, rowBytes, picture.data())) {
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(n * 13 + i % 251);
  }
  return picture;
}

// Writes the metadata into frame n when it carries some; false when the picture cannot hold it.
bool EmbedDolby(const Options& o, uint32_t n, std::vector<uint8_t>* picture) {
  if (o.dolby.empty() || n >= o.dolbyFrames) return true;
  const uint32_t rowBytes = VideoPackBytes(o.pack, o.width);
  const DolbyEmbedPicture rows{picture->data(), rowBytes, rowBytes, o.height};
  if (o.dolbyParity) return DolbyEmbedParity(rows, o.width, o.dolby.data(), o.dolby.size());
  return DolbyEmbedTunnel(rows, o.pack == kVideoPackR12L, o.dolby.data(), o.dolby.size());
}

bool ReadBytes(const char* path, std::vector<uint8_t>* bytes) {
  FILE* file = fopen(path, "rb");
  if (!file) return false;
  uint8_t buffer[4096];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
  fclose(file);
  return !bytes->empty();
}

constexpr const char* kUsage =
    "usage: quorwriter [--prefix P] [--pack CODE] [--size W H] [--range full|narrow] [--fps N] [--frames N]\n"
    "                  [--id N] [--no-sound] [--wait S] [--hostile NAME] [--hold] [--go-file F] [--end-file F]\n"
    "                  [--resize N W H]...\n"
    "                  [--dolby-tunnel F | --dolby-parity F] [--dolby-frames N]\n"
    "Posts the test clip with its sound into the shared-memory link of an encoder whose capture\n"
    "driver is \"QUOR\", as a plain writer of the link's rules, then disconnects. Prints ACCEPTED,\n"
    "POSTED <n> per frame and DONE; status 1 when the link never came or was lost.\n"
    "  --prefix P        object name prefix (default \"/\")\n"
    "  --pack CODE       UYVY (default) or another four-letter pack with a packed row; UYVY, V210,\n"
    "                    RGBA, BGRA, R10L, AB30, R12L, L48R and A46L carry the clip, others a pattern\n"
    "  --size W H        picture size, each side 1 to 8192 (default 1280 720)\n"
    "  --resize N W H    from frame N on, pictures of W x H (repeatable, N rising)\n"
    "  --range R         full (default) or narrow: the RGB packs' range\n"
    "  --fps N           frames per second, 1 to 120 (default 25)\n"
    "  --frames N        frames to post (default 50)\n"
    "  --id N            writer id (default: from the monotonic clock)\n"
    "  --no-sound        post no sound\n"
    "  --wait S          seconds to wait for the link and the acceptance (default 10)\n"
    "  --hostile NAME    after the frames, one post the rules forbid (slot99, width60000, height0,\n"
    "                    rate0, rate1, channels0, block5, count-max, log-past, foreign-id,\n"
    "                    unknown-pack, planar-pack, half-post)\n"
    "  --hold            end with an on-hold post instead of disconnecting\n"
    "  --go-file F       posts the first frame every frame period until the file F exists, then the clip\n"
    "  --end-file F      after the clip, posts its last frame every frame period until the file F exists\n"
    "  --dolby-tunnel F  tunnels file F's Dolby Vision metadata in the low bits of R10L or R12L\n"
    "  --dolby-parity F  writes file F's HDMI metadata packets into the parity bits of R10L\n"
    "  --dolby-frames N  only the first N pictures carry the metadata (default: all)\n";

bool SideFits(unsigned long side) { return side >= 1 && side <= 8192; }

bool ParseOptions(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](unsigned long* value) {
      if (i + 1 >= argc) return false;
      char* end = nullptr;
      *value = strtoul(argv[++i], &end, 0);
      return end && *end == '\0';
    };
    unsigned long v = 0, h = 0;
    if (a == "--prefix" && i + 1 < argc) {
      o->prefix = argv[++i];
    } else if (a == "--pack" && i + 1 < argc && strlen(argv[i + 1]) == 4) {
      const char* c = argv[++i];
      o->pack = MakeVideoPack(c[0], c[1], c[2], c[3]);
      if (VideoPackBytes(o->pack, 64) == 0) return false;
    } else if (a == "--size" && next(&v) && next(&h) && SideFits(v) && SideFits(h)) {
      o->width = uint32_t(v);
      o->height = uint32_t(h);
    } else if (a == "--fps" && next(&v) && v >= 1 && v <= 120) {
      o->fps = uint32_t(v);
    } else if (a == "--frames" && next(&v) && v <= 100000) {
      o->frames = uint32_t(v);
    } else if (a == "--resize" && next(&v) && v <= UINT32_MAX) {
      const uint32_t at = uint32_t(v);
      if (!next(&v) || !next(&h) || !SideFits(v) || !SideFits(h)) return false;
      if (!o->resizes.empty() && at <= o->resizes.back().at) return false;
      o->resizes.push_back({at, uint32_t(v), uint32_t(h)});
    } else if (a == "--range" && i + 1 < argc &&
               (strcmp(argv[i + 1], "full") == 0 || strcmp(argv[i + 1], "narrow") == 0)) {
      o->range = strcmp(argv[++i], "full") == 0 ? ClipRgbRange::kFull : ClipRgbRange::kNarrow;
    } else if (a == "--id" && next(&v)) {
      o->id = uint32_t(v) | 1u;
    } else if (a == "--wait" && next(&v)) {
      o->wait = double(v);
    } else if (a == "--no-sound") {
      o->sound = false;
    } else if (a == "--hold") {
      o->hold = true;
    } else if (a == "--go-file" && i + 1 < argc) {
      o->goFile = argv[++i];
    } else if (a == "--end-file" && i + 1 < argc) {
      o->endFile = argv[++i];
    } else if ((a == "--dolby-tunnel" || a == "--dolby-parity") && i + 1 < argc && o->dolby.empty()) {
      o->dolbyParity = a == "--dolby-parity";
      if (!ReadBytes(argv[++i], &o->dolby)) return false;
    } else if (a == "--dolby-frames" && next(&v)) {
      o->dolbyFrames = uint32_t(v);
    } else if (a == "--hostile" && i + 1 < argc) {
      o->hostile = argv[++i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  Options o;
  if (!ParseOptions(argc, argv, &o)) return ToolUsageError(kUsage);
  if (o.id == 0) o.id = uint32_t(Seconds() * 1000) | 1u;
  setvbuf(stdout, nullptr, _IOLBF, 0);
  Writer writer(o);
  if (!writer.Connect()) {
    printf("NO LINK\n");
    return 1;
  }
  printf("ACCEPTED\n");
  ClipShape shape;
  shape.rate = o.fps * 100;
  const uint32_t soundFrames = 48000 / o.fps;
  const double start = Seconds();
  std::vector<int16_t> samples(size_t(soundFrames) * 2);
  // Frame n's picture and sound, posted at the time of the tick'th frame period.
  const auto play = [&](const std::vector<uint8_t>& picture, uint32_t n, uint32_t tick) {
    for (uint32_t i = 0; o.sound && i < soundFrames; ++i) {
      for (int c = 0; c < 2; ++c) samples[2 * i + c] = ClipSoundSample(shape, uint64_t(n) * soundFrames + i, c);
    }
    Pause(start + double(tick) / o.fps - Seconds());
    if (!writer.StayConnected()) {
      printf("DROPPED\n");
      exit(1);
    }
    const uint64_t timeMs = uint64_t(1000.0 * tick / o.fps) + 1000;
    if (o.sound) writer.PostSound(samples, soundFrames, timeMs);
    return writer.PostPicture(picture, timeMs, 3);
  };
  uint32_t tick = 0;
  if (!o.goFile.empty()) {
    const std::vector<uint8_t> first = PackedFrame(o, 0);
    while (access(o.goFile.c_str(), F_OK) != 0) play(first, 0, tick++);
    printf("GO\n");
  }
  size_t nextResize = 0;
  std::vector<uint8_t> picture;
  for (uint32_t n = 0; n < o.frames; ++n, ++tick) {
    if (nextResize < o.resizes.size() && n == o.resizes[nextResize].at) {
      o.width = o.resizes[nextResize].width;
      o.height = o.resizes[nextResize].height;
      ++nextResize;
    }
    // Frame and sound are drawn before their time comes, so that drawing never makes a post late.
    picture = PackedFrame(o, n);
    if (!EmbedDolby(o, n, &picture)) {
      printf("NO ROOM FOR THE METADATA\n");
      return 2;
    }
    if (play(picture, n, tick)) printf("POSTED %u\n", n);
  }
  if (!o.endFile.empty() && o.frames > 0) {
    printf("HOLDING\n");
    while (access(o.endFile.c_str(), F_OK) != 0) play(picture, o.frames - 1, tick++);
  }
  if (!o.hostile.empty()) {
    writer.Hostile(o.hostile, PackedFrame(o, o.frames), uint64_t(1000.0 * tick / o.fps) + 1000);
    printf("HOSTILE %s\n", o.hostile.c_str());
    Pause(0.05);
  }
  writer.PostBare(o.hold ? 1 : 0);
  printf("DONE\n");
  return 0;
}
