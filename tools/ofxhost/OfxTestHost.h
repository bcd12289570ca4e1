// An OpenFX host of our own for the plug-in's tests and the ofxhost program, as strict as a real
// one: every property set it hands the effect holds exactly the standard's names for its kind
// (OfxStandardProperties.h), with their types and dimensions, and a get or set of any other name
// answers kOfxStatErrUnknown (a wrong type kOfxStatErrValue, an index past a fixed dimension
// kOfxStatErrBadIndex). Every such refusal is noted, so tests see what the effect asked for that
// the standard does not have. An older-host mode leaves out what later versions of the standard
// added. Besides: the image-effect, parameter, multi-thread (std::thread), memory and message
// suites (the messages kept for the tests), a filter instance with "Source" and "Output" clips of
// float RGBA images (bounds, rows counted from the bottom), the actions a host sends, and the
// search of a plug-in folder for bundles. Images the effect fetched and did not release are
// counted, so tests see a leak.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugin/ofx/OfxApi.h"
#include "tools/ofxhost/OfxStandardProperties.h"

namespace ofxhost {

struct PropValue {
  char type = 0;       // 'i', 'd', 's', 'p'
  int dimension = 0;   // 0: variable
  bool written = false;  // set since the set was made
  std::vector<int> ints;
  std::vector<double> doubles;
  std::vector<std::string> strings;
  std::vector<void*> pointers;
};

// Handles to these are the OfxPropertySetHandle values. The host's own reads return 0, "" or null
// for what the set refuses; its own writes are refused and noted like the effect's.
struct PropSet {
  PropSet(SetKind kind, HostVersion version);
  const SetKind kind;
  std::map<std::string, PropValue> values;
  std::mutex mutex;
  int Int(const std::string& name, int index = 0);
  double Double(const std::string& name, int index = 0);
  std::string String(const std::string& name, int index = 0);
  void* Pointer(const std::string& name, int index = 0);
  OfxStatus SetInt(const std::string& name, int value, int index = 0);
  OfxStatus SetDouble(const std::string& name, double value, int index = 0);
  OfxStatus SetString(const std::string& name, const std::string& value, int index = 0);
  OfxStatus SetPointer(const std::string& name, void* value, int index = 0);
  // Whether the set holds the name (a standard name of its kind on this host's version).
  bool Knows(const std::string& name);
  // "name = v0, v1" lines of the written properties, in name order.
  std::string Dump();
  // Writes every written value of other that this set holds too.
  void CopyWrittenFrom(PropSet& other);
};

struct HostParam {
  HostParam(const std::string& paramType, HostVersion version);
  std::string type;
  PropSet props;
  int value = 0;
};

// One fetched image: its properties and its pixels (copied into an OpenCL buffer, whose cl_mem
// is then the image's data, when the host renders through OpenCL).
struct HostImage {
  explicit HostImage(HostVersion version) : props(SetKind::kImage, version) {}
  PropSet props;
  std::vector<float> pixels;
  void* deviceBuffer = nullptr;
  bool output = false;
};

struct HostClip {
  HostClip(SetKind kind, HostVersion version) : props(kind, version) {}
  PropSet props;
  OfxRectI bounds{0, 0, 0, 0};
  double pixelAspect = 1;  // of the clip and of its images
  std::string depth = kOfxBitDepthFloat;
  std::string components = kOfxImageComponentRGBA;
  // The image a fetch at a time returns: Source gets the pattern, Output zeros.
  bool source = false;
};

// A descriptor (describe, describe in context) or an instance.
struct HostEffect {
  HostEffect(bool instance, HostVersion version);
  const bool instance;
  const HostVersion version;
  PropSet props;
  std::map<std::string, std::unique_ptr<HostClip>> clips;
  std::map<std::string, std::unique_ptr<HostParam>> params;
  std::vector<std::string> paramOrder;
  PropSet paramSetProps;
};

// The plug-in binaries in a plug-in folder, found as hosts find them: each "NAME.ofx.bundle"
// folder in it (or in its subfolders, never inside a bundle) holding
// Contents/Linux-x86-64/NAME.ofx, in name order.
std::vector<std::string> FindPluginBinaries(const std::string& folder);

// The pattern of the Source clip at a time: a value per component of each pixel.
float PatternValue(int x, int y, int component, double time);

class Host {
 public:
  // Sets itself as the plug-in's host (OfxGetPlugin(0) of the module or of this program).
  explicit Host(OfxPlugin* plugin, HostVersion version = HostVersion::kCurrent);
  ~Host();
  OfxPlugin* Plugin() const { return plugin_; }
  HostVersion Version() const { return version_; }
  PropSet& HostProps() { return hostProps_; }
  // Every property get or set refused since this host was made for a name its set does not hold
  // or a value of another type ("set kind: name (unknown|type)"), once each, the effect's and the
  // host's own alike.
  std::vector<std::string> RefusedProperties();

  OfxStatus Action(const char* action, HostEffect* effect, PropSet* inArgs = nullptr, PropSet* outArgs = nullptr);
  OfxStatus Load() { return Action(kOfxActionLoad, nullptr); }
  OfxStatus Unload() { return Action(kOfxActionUnload, nullptr); }
  // Describe and DescribeInContext (filter) into the descriptor.
  OfxStatus Describe();
  HostEffect& Descriptor() { return descriptor_; }

  // A filter instance with the descriptor's parameters at their defaults, whose clips' images are
  // width x height pixels; null when creation failed (the status in *status).
  HostEffect* CreateInstance(int width, int height, double rate, OfxStatus* status = nullptr);
  // The project's pixel aspect ratio for the instances created from now on (1 at first): the
  // project's size and extent are in canonical coordinates, its width the pictures' times the
  // ratio (768 x 576 for PAL pictures of 720 x 576 and 768/720), and the clips and images have it.
  void SetProjectPixelAspect(double ratio) { pixelAspect_ = ratio; }
  OfxStatus DestroyInstance(HostEffect* effect);
  OfxStatus ParamChanged(HostEffect* effect, const std::string& name, int value);

  struct RenderArgs {
    double time = 0;
    double scale = 1;
    OfxRectI window{0, 0, 0, 0};  // all zero: the Output bounds
    bool sequence = true;
  };
  // IsIdentity: OK (identity) or ReplyDefault.
  OfxStatus IsIdentity(HostEffect* effect, double time, double scale = 1);
  OfxStatus Render(HostEffect* effect, const RenderArgs& args);

  HostClip& Clip(HostEffect* effect, const std::string& name) { return *effect->clips.at(name); }
  // The last Output image rendered (pixels of its bounds, bottom row first).
  std::vector<float> LastOutput();
  // A message the effect posted through the message suite: the handle it named (an effect's, or
  // null), its type and id as given, and its text formatted.
  struct PostedMessage {
    void* handle = nullptr;
    std::string type;
    std::string id;
    std::string text;
  };
  void RecordMessage(PostedMessage message);
  // Every message posted since this host was made, in order.
  std::vector<PostedMessage> Messages();
  int OutstandingImages();
  // What a fetched Source image shows: the host's own pattern (PatternValue) or, with clip set,
  // frame int(time) of the test clip (DrawClipFloatRgba; frame 0 before time 0).
  void UseClipPattern(bool clip) { clipPattern_ = clip; }
  // Renders through the effect's OpenCL path from now on: images become OpenCL buffers on an
  // in-order queue of the first device there is (PoCL on the processor here), the queue is the
  // render's, and Output is read back when released. False (nothing changed) for an older host,
  // where the host was built without OpenCL, its library is missing or no device is found; why
  // says which.
  bool UseOpenCL(std::string* why);
  bool RendersOnOpenCL() const { return opencl_ != nullptr; }
  // Makes the thread suite's multiThread fail (kOfxStatFailed) without running anything.
  static void SetMultiThreadFails(bool fails);

  // The suites' C entry points use these.
  HostImage* FetchImage(HostClip* clip, double time);
  void ReleaseImage(PropSet* image);
  // Sets a clip's depth and components (its properties and its images').
  void SetClipFormat(HostEffect* effect, const std::string& name, const std::string& depth, const std::string& components);

 private:
  OfxPlugin* plugin_;
  HostVersion version_;
  OfxHost host_{};
  PropSet hostProps_;
  HostEffect descriptor_;
  std::vector<std::unique_ptr<HostEffect>> instances_;
  std::mutex imagesMutex_;
  std::map<PropSet*, std::unique_ptr<HostImage>> images_;
  std::vector<float> lastOutput_;
  std::mutex messagesMutex_;
  std::vector<PostedMessage> messages_;
  // Pixel buffers of released images, reused by the next fetches (fresh large buffers cost page
  // faults on every frame).
  std::vector<std::vector<float>> sparePixels_;
  bool clipPattern_ = false;
  double pixelAspect_ = 1;
  struct OpenCLQueue;
  std::unique_ptr<OpenCLQueue> opencl_;
};

// The current host (the suites are C functions without a context).
Host* CurrentHost();

}  // namespace ofxhost
