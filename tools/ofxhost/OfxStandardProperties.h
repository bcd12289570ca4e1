// The property sets of the OpenFX standard as a host holds them: for each kind of set the host
// hands an effect (its own descriptor, the effect's descriptor and instance, clips, images,
// parameters, the arguments of the actions this host sends), the names the standard puts there,
// with their type, their dimension and the version of the standard they came with. Written down
// from the published standard; the names are the string values of the standard's macros, spelt
// out here and never taken from the plug-in's own constants, so that a misspelt constant there is
// caught. Several differ from their macro's name (kOfxImageEffectPropSupportsMultipleClipDepths is
// "OfxImageEffectPropMultipleClipDepths", kOfxImageEffectPropProjectPixelAspectRatio is
// "OfxImageEffectPropPixelAspectRatio"); a test holds every one against the standard's values.
#pragma once

#include <string>
#include <vector>

namespace ofxhost {

enum class SetKind {
  kHost,
  kEffectDescriptor,
  kEffectInstance,
  kClipDescriptor,
  kClipInstance,
  kImage,
  kParamSet,
  kParamBoolean,
  kParamString,
  kParamPage,
  kDescribeInContextArgs,
  kInstanceChangedArgs,
  kIsIdentityArgs,
  kIsIdentityResults,
  kRenderArgs,
};

// Which standard the host follows: the current one (version 1.5 with the clip thumbnail flag, a
// grading host's published extension), or its first versions (1.0 and 1.1), which lack everything
// added since: the plug-in's version and description, the render's sequential and interactive
// status, OpenGL, OpenCL, CUDA and Metal rendering, colour management, spatial awareness.
enum class HostVersion { kCurrent, kOlder };

struct StandardProperty {
  const char* name;
  char type;       // 'i' integer (and boolean), 'd' double, 's' string (and enumeration), 'p' pointer
  int dimension;   // 0: as many values as are set
  bool later;      // added after the first versions (or an extension)
};

const char* SetKindName(SetKind kind);
// The properties a set of that kind holds on a host of that version.
std::vector<StandardProperty> StandardProperties(SetKind kind, HostVersion version);
// Whether the name is a property of any set of the current standard (or the thumbnail flag), and
// whether it came after the first versions.
bool IsStandardProperty(const std::string& name);
bool IsLaterProperty(const std::string& name);
// The standard's parameter types (every one of them, whether this host defines it or not).
bool IsStandardParamType(const std::string& type);
// Every name this table holds: the properties of every kind of set and the parameter types.
std::vector<std::string> ListedNames();

}  // namespace ofxhost
