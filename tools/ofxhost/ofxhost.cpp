// A small OpenFX host: loads the plug-in module, and with "--describe" prints what the effect
// described (its properties, its clips' and its parameters'); otherwise it renders a number of
// frames of the test pattern through one instance.
//   ofxhost MODULE --describe
//   ofxhost MODULE [--frames N] [--size WxH] [--rate R]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/ofxhost/OfxTestHost.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: ofxhost MODULE [--describe] [--frames N] [--size WxH] [--rate R]\n");
    return 2;
  }
  bool describe = false;
  int frames = 25, width = 1280, height = 720;
  double rate = 25;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--describe") {
      describe = true;
    } else if (arg == "--frames" && i + 1 < argc) {
      frames = std::atoi(argv[++i]);
    } else if (arg == "--size" && i + 1 < argc && std::sscanf(argv[++i], "%dx%d", &width, &height) == 2) {
    } else if (arg == "--rate" && i + 1 < argc) {
      rate = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "ofxhost: bad argument %s\n", arg.c_str());
      return 2;
    }
  }
  if (frames < 0 || frames > 100000 || width <= 0 || height <= 0 || width > 8192 || height > 8192) {
    std::fprintf(stderr, "ofxhost: bad frame count or size\n");
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "ofxhost: %s\n", dlerror());
    return 1;
  }
  auto count = reinterpret_cast<int (*)()>(dlsym(module, "OfxGetNumberOfPlugins"));
  auto get = reinterpret_cast<OfxPlugin* (*)(int)>(dlsym(module, "OfxGetPlugin"));
  if (!count || !get || count() < 1 || !get(0)) {
    std::fprintf(stderr, "ofxhost: no plug-in in %s\n", argv[1]);
    return 1;
  }
  OfxPlugin* plugin = get(0);
  ofxhost::Host host(plugin);
  int rc = 0;
  if (host.Load() != kOfxStatOK || host.Describe() != kOfxStatOK) {
    std::fprintf(stderr, "ofxhost: load or describe failed\n");
    rc = 1;
  } else if (describe) {
    std::printf("plugin %s %s %u.%u\n", plugin->pluginApi, plugin->pluginIdentifier, plugin->pluginVersionMajor,
                plugin->pluginVersionMinor);
    std::printf("[effect]\n%s", host.Descriptor().props.Dump().c_str());
    for (auto& [name, clip] : host.Descriptor().clips) std::printf("[clip %s]\n%s", name.c_str(), clip->props.Dump().c_str());
    for (const std::string& name : host.Descriptor().paramOrder) {
      std::printf("[param %s]\n%s", name.c_str(), host.Descriptor().params.at(name)->props.Dump().c_str());
    }
  } else {
    OfxStatus status = kOfxStatOK;
    ofxhost::HostEffect* effect = host.CreateInstance(width, height, rate, &status);
    if (!effect) {
      std::fprintf(stderr, "ofxhost: create instance failed (%d)\n", status);
      rc = 1;
    } else {
      for (int f = 0; f < frames && rc == 0; ++f) {
        host.IsIdentity(effect, f);
        ofxhost::Host::RenderArgs args;
        args.time = f;
        if (host.Render(effect, args) != kOfxStatOK) rc = 1;
      }
      host.DestroyInstance(effect);
    }
  }
  host.Unload();
  return rc;
}
