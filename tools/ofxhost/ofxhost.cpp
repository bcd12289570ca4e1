// A small OpenFX host, as strict as a real one (OfxTestHost.h): it finds the plug-in as hosts do,
// in the "*.ofx.bundle" folders of a plug-in folder (the first image effect of the bundles in
// name order), and with "--describe" prints what the effect described (its properties, its clips'
// and its parameters', then any property the host refused, "REFUSED <set>: <name> (<why>)");
// otherwise it plays a number of frames of the test clip (TestClipPattern.h) through one
// instance, as a host's timeline would:
//   ofxhost PLUGIN-FOLDER [--older-host] [--close-module] --describe
//   ofxhost PLUGIN-FOLDER [--older-host] [--close-module] [--frames N] [--size WxH] [--rate R]
//                  [--pixel-aspect P] [--fps F] [--jitter MS] [--pause FRAME:MS]... [--wait-stream S
//                  [--preroll MS]] [--go-file PATH] [--opencl]
// --older-host plays a host of the standard's first versions, without the properties added since
// (no OpenCL, CUDA or Metal rendering among them); --close-module closes the module after the
// unload action, as a host that lets go of the plug-in does (otherwise it stays loaded to the
// end, as hosts keep theirs);
// --size is the pictures' size in pixels; --pixel-aspect is the project's pixel aspect ratio (a
// number or a fraction, 768/720 for PAL; default 1), the project's size then being given in
// canonical coordinates (768 x 576 for 720 x 576 pictures of PAL);
// --rate is the project's frame rate (default 25, or --fps); --fps plays F frames per second on
// the monotonic clock, a late frame moving the later ones (without it, as fast as the effect
// takes them); --jitter moves each frame's render by up to MS ms later than its time, the same
// sequence in every run; --pause waits MS ms after rendering frame FRAME (any number of them);
// --wait-stream starts playing once the effect wants frames (it answers frame 0's IsIdentity with
// "render", as it does once its link is up), asking every 20 ms for at most S seconds, and plays
// nothing when it never does; --preroll then waits MS ms more before the first frame (the far end
// starting to take what the effect sends); --go-file holds the frames after the first until PATH
// exists (asking every 20 ms, for at most a minute), for a far end that learns the picture format
// from the first frame and starts taking frames some time later; --opencl renders through the
// effect's OpenCL path on the first OpenCL device (PoCL keeps its compiler cache where
// POCL_CACHE_DIR says). Prints "STREAMING" when the stream came, "MESSAGE <type> <id>: <text>"
// for each message the effect posts through the message suite (after the render that posted it),
// "HELD UNTIL <seconds>" when the go file was found (the steady clock's reading, which a caller
// compares with its own) and "PLAYED <n> in <seconds> s" at the end; exit status 0, 1 when
// loading, creating, waiting or a render failed, 2 on a usage error.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tools/common/ToolUsage.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

constexpr const char* kUsage =
    "usage: ofxhost PLUGIN-FOLDER [--older-host] [--close-module] --describe\n"
    "       ofxhost PLUGIN-FOLDER [--older-host] [--close-module] [--frames N] [--size WxH] [--rate R]\n"
    "               [--pixel-aspect P] [--fps F] [--jitter MS] [--pause FRAME:MS]... [--wait-stream S\n"
    "               [--preroll MS]] [--go-file PATH] [--opencl]\n"
    "A strict OpenFX test host: loads the first image effect of the *.ofx.bundle folders in\n"
    "PLUGIN-FOLDER and prints what it described (--describe), or plays frames of the test clip\n"
    "through it. Prints STREAMING when the effect's stream came and PLAYED <n> in <seconds> s.\n"
    "  --older-host        a host of the standard's first versions\n"
    "  --close-module      closes the module after the unload, as a host that lets go of the plug-in\n"
    "  --frames N          frames to play\n"
    "  --size WxH          picture size\n"
    "  --rate R            the project's frame rate (default 25, or --fps)\n"
    "  --pixel-aspect P    the project's pixel aspect ratio, a number or N/D (default 1); the project\n"
    "                      size is then given in canonical coordinates\n"
    "  --fps F             plays F frames a second (default: as fast as the effect takes them)\n"
    "  --jitter MS         each render up to MS ms late, the same sequence every run\n"
    "  --pause FRAME:MS    waits MS ms after frame FRAME (repeatable)\n"
    "  --wait-stream S     plays once the effect wants frames, waiting at most S seconds\n"
    "  --preroll MS        then waits MS ms more before the first frame\n"
    "  --go-file PATH      holds the frames after the first until PATH exists, then prints\n"
    "                      HELD UNTIL <the steady clock's reading in seconds>\n"
    "  --opencl            renders through the effect's OpenCL path\n";

struct PlayScript {
  int frames = 25;
  int width = 1280;
  int height = 720;
  double rate = 0;  // the project's; 0: fps, or 25
  double pixelAspect = 1;  // the project's
  double fps = 0;   // 0: as fast as it can
  int jitterMs = 0;
  double waitStream = 0;  // seconds; 0: play at once
  int prerollMs = 0;
  std::map<int, int> pausesMs;  // after frame -> ms
  std::string goFile;           // empty: no hold after the first frame
  bool opencl = false;
  bool describe = false;
  bool olderHost = false;
  bool closeModule = false;
};

// Seconds on the monotonic clock.
double MonotonicNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void SleepUntilMonotonic(double when) {
  const double left = when - MonotonicNow();
  if (left > 0) std::this_thread::sleep_for(std::chrono::duration<double>(left));
}

constexpr double kGoFileWaitSeconds = 60;

// Checks the condition every 20 ms until it holds or the seconds have passed; whether it holds.
template <typename Condition>
bool PollUntil(Condition condition, double seconds) {
  const double giveUp = MonotonicNow() + seconds;
  while (!condition()) {
    if (MonotonicNow() >= giveUp) return false;
    SleepUntilMonotonic(MonotonicNow() + 0.02);
  }
  return true;
}

// A whole number within [low, high] from the text, or false.
bool ParseWhole(const char* text, long low, long high, int* value) {
  char* end = nullptr;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || parsed < low || parsed > high) return false;
  *value = int(parsed);
  return true;
}

bool ParseRate(const char* text, double* value) {
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(parsed > 0 && parsed <= 1000)) return false;
  *value = parsed;
  return true;
}

// A pixel aspect ratio, as a number or a fraction ("768/720"), above 0 and at most 10.
bool ParsePixelAspect(const char* text, double* value) {
  const char* slash = std::strchr(text, '/');
  double numerator = 0, denominator = 1;
  if (slash) {
    if (!ParseRate(std::string(text, slash).c_str(), &numerator) || !ParseRate(slash + 1, &denominator)) return false;
  } else if (!ParseRate(text, &numerator)) {
    return false;
  }
  const double ratio = numerator / denominator;
  if (!(ratio > 0 && ratio <= 10)) return false;
  *value = ratio;
  return true;
}

bool ParseScript(int argc, char** argv, PlayScript* script) {
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = true;
    if (arg == "--describe") {
      script->describe = true;
      continue;
    }
    if (arg == "--opencl") {
      script->opencl = true;
      continue;
    }
    if (arg == "--older-host") {
      script->olderHost = true;
      continue;
    }
    if (arg == "--close-module") {
      script->closeModule = true;
      continue;
    }
    if (!next) return false;
    ++i;
    if (arg == "--frames") {
      ok = ParseWhole(next, 0, 1000000, &script->frames);
    } else if (arg == "--size") {
      char tail = 0;
      ok = std::sscanf(next, "%dx%d%c", &script->width, &script->height, &tail) == 2 && script->width >= 2 &&
           script->height >= 2 && script->width <= 8192 && script->height <= 8192;
    } else if (arg == "--rate") {
      ok = ParseRate(next, &script->rate);
    } else if (arg == "--pixel-aspect") {
      ok = ParsePixelAspect(next, &script->pixelAspect);
    } else if (arg == "--fps") {
      ok = ParseRate(next, &script->fps);
    } else if (arg == "--wait-stream") {
      ok = ParseRate(next, &script->waitStream);
    } else if (arg == "--preroll") {
      ok = ParseWhole(next, 0, 600000, &script->prerollMs);
    } else if (arg == "--go-file") {
      script->goFile = next;
    } else if (arg == "--jitter") {
      ok = ParseWhole(next, 0, 10000, &script->jitterMs);
    } else if (arg == "--pause") {
      const char* colon = std::strchr(next, ':');
      int frame = 0, ms = 0;
      ok = colon && ParseWhole(std::string(next, colon).c_str(), 0, 1000000, &frame) &&
           ParseWhole(colon + 1, 0, 600000, &ms);
      if (ok) script->pausesMs[frame] += ms;
    } else {
      ok = false;
    }
    if (!ok) return false;
  }
  if (script->rate == 0) script->rate = script->fps > 0 ? script->fps : 25;
  return true;
}

void PrintDescription(ofxhost::Host& host, const OfxPlugin* plugin, const std::string& binary) {
  std::printf("module %s\n", binary.c_str());
  std::printf("plugin %s %s %u.%u\n", plugin->pluginApi, plugin->pluginIdentifier, plugin->pluginVersionMajor,
              plugin->pluginVersionMinor);
  std::printf("[effect]\n%s", host.Descriptor().props.Dump().c_str());
  for (auto& [name, clip] : host.Descriptor().clips) std::printf("[clip %s]\n%s", name.c_str(), clip->props.Dump().c_str());
  for (const std::string& name : host.Descriptor().paramOrder) {
    std::printf("[param %s]\n%s", name.c_str(), host.Descriptor().params.at(name)->props.Dump().c_str());
  }
  for (const std::string& refused : host.RefusedProperties()) std::printf("REFUSED %s\n", refused.c_str());
}

// The first image effect of the plug-in folder's bundles and its module (*module, open until the
// caller closes it); null when there is none, with the reason on standard error.
OfxPlugin* FindImageEffect(const std::string& folder, std::string* binary, void** module) {
  const std::vector<std::string> binaries = ofxhost::FindPluginBinaries(folder);
  if (binaries.empty()) std::fprintf(stderr, "ofxhost: no *.ofx.bundle in %s\n", folder.c_str());
  for (const std::string& path : binaries) {
    void* opened = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!opened) {
      std::fprintf(stderr, "ofxhost: %s\n", dlerror());
      continue;
    }
    auto count = reinterpret_cast<int (*)()>(dlsym(opened, "OfxGetNumberOfPlugins"));
    auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(opened, "OfxGetPlugin"));
    const int plugins = count && get ? count() : 0;
    for (int i = 0; i < plugins; ++i) {
      OfxPlugin* plugin = get(i);
      if (plugin && plugin->pluginApi && std::strcmp(plugin->pluginApi, kOfxImageEffectPluginApi) == 0 &&
          plugin->apiVersion == kOfxImageEffectPluginApiVersion) {
        *binary = path;
        *module = opened;
        return plugin;
      }
    }
    std::fprintf(stderr, "ofxhost: no image effect in %s\n", path.c_str());
    dlclose(opened);
  }
  return nullptr;
}

// Prints the messages the effect posted since the last call; *printed counts those printed.
void PrintNewMessages(ofxhost::Host& host, size_t* printed) {
  const std::vector<ofxhost::Host::PostedMessage> messages = host.Messages();
  for (; *printed < messages.size(); ++*printed) {
    const ofxhost::Host::PostedMessage& message = messages[*printed];
    std::printf("MESSAGE %s %s: %s\n", message.type.c_str(), message.id.c_str(), message.text.c_str());
  }
}

// Plays the script's frames through one instance; the process's exit status.
int Play(ofxhost::Host& host, const PlayScript& script) {
  host.UseClipPattern(true);
  if (script.opencl) {
    std::string why;
    if (!host.UseOpenCL(&why)) {
      std::fprintf(stderr, "ofxhost: %s\n", why.c_str());
      return 1;
    }
  }
  OfxStatus status = kOfxStatOK;
  host.SetProjectPixelAspect(script.pixelAspect);
  ofxhost::HostEffect* effect = host.CreateInstance(script.width, script.height, script.rate, &status);
  if (!effect) {
    std::fprintf(stderr, "ofxhost: create instance failed (%d)\n", status);
    return 1;
  }
  if (script.waitStream > 0) {
    if (!PollUntil([&] { return host.IsIdentity(effect, 0) != kOfxStatOK; }, script.waitStream)) {
      std::fprintf(stderr, "ofxhost: the effect took no frames within %g s\n", script.waitStream);
      host.DestroyInstance(effect);
      std::printf("PLAYED 0\n");
      return 1;
    }
    std::printf("STREAMING\n");
    SleepUntilMonotonic(MonotonicNow() + script.prerollMs / 1000.0);
  }
  std::minstd_rand jitter(1);
  const double start = MonotonicNow();
  double due = start;
  int played = 0, rc = 0;
  size_t messages = 0;
  for (int f = 0; f < script.frames && rc == 0; ++f) {
    if (script.fps > 0) {
      const double late = script.jitterMs > 0 ? double(jitter() % unsigned(script.jitterMs + 1)) / 1000 : 0;
      SleepUntilMonotonic(due + late);
    }
    host.IsIdentity(effect, f);
    ofxhost::Host::RenderArgs args;
    args.time = f;
    if (host.Render(effect, args) != kOfxStatOK) {
      std::fprintf(stderr, "ofxhost: render of frame %d failed\n", f);
      rc = 1;
      break;
    }
    ++played;
    PrintNewMessages(host, &messages);
    const auto pause = script.pausesMs.find(f);
    // A late frame moves the later ones: the host never renders ahead to catch up.
    if (script.fps > 0) due = std::max(due + 1.0 / script.fps, MonotonicNow());
    if (pause != script.pausesMs.end()) {
      SleepUntilMonotonic(MonotonicNow() + pause->second / 1000.0);
      due = std::max(due, MonotonicNow());
    }
    if (f == 0 && !script.goFile.empty()) {
      if (PollUntil([&] { return access(script.goFile.c_str(), F_OK) == 0; }, kGoFileWaitSeconds))
        std::printf("HELD UNTIL %.3f\n", MonotonicNow());
      due = std::max(due, MonotonicNow());
    }
  }
  const double seconds = MonotonicNow() - start;
  host.DestroyInstance(effect);
  std::printf("PLAYED %d in %.3f s\n", played, seconds);
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (ToolAsksForUsage(argc, argv)) return ToolPrintUsage(kUsage);
  PlayScript script;
  if (argc < 2 || !ParseScript(argc, argv, &script)) return ToolUsageError(kUsage);
  setvbuf(stdout, nullptr, _IOLBF, 0);
  std::string binary;
  void* module = nullptr;
  OfxPlugin* plugin = FindImageEffect(argv[1], &binary, &module);
  if (!plugin) return 1;
  ofxhost::Host host(plugin, script.olderHost ? ofxhost::HostVersion::kOlder : ofxhost::HostVersion::kCurrent);
  int rc = 0;
  if (host.Load() != kOfxStatOK || host.Describe() != kOfxStatOK) {
    std::fprintf(stderr, "ofxhost: load or describe failed\n");
    rc = 1;
  } else if (script.describe) {
    PrintDescription(host, plugin, binary);
  } else {
    rc = Play(host, script);
  }
  host.Unload();
  // As a host that lets go of the plug-in: whatever the module still held after its unload action
  // is lost from here on (and reported as a leak where the build checks for them).
  if (script.closeModule) dlclose(module);
  return rc;
}
