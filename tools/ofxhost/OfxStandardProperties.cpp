/*
 * Answers which properties each kind of OpenFX set holds, and whether a name belongs to the
 * standard at all, from constant tables. Properties sit in groups of rows, and GroupsOf joins one
 * or more groups into each SetKind, so kinds can share rows. StandardProperties flattens the
 * groups of a single kind and filters them by host version, while the name lookups and ListedNames
 * walk the groups of every kind in kAllKinds. Parameter types live in a separate list that no set
 * refers to. The tables do not change while the program runs, so the functions need no order of
 * calls.
 */
#include "tools/ofxhost/OfxStandardProperties.h"

#include <initializer_list>
#include <iterator>

namespace ofxhost {

namespace {

// A group of rows: the sets share groups as the standard's chapters do (every parameter has the
// common ones, every valued parameter the value ones...).
using Rows = std::initializer_list<StandardProperty>;

// The flag belongs to a row, not to a name: OfxImageEffectInstancePropSequentialRender is kLater
// in the host's rows but kFirst in those of the effect descriptor and instance, so an older host
// still holds it in those two sets.
constexpr bool kFirst = false;  // in the standard's first versions
constexpr bool kLater = true;   // version 1.2 or later, or an extension

// The host's own descriptor.
const Rows kHostRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxPropName", 's', 1, kFirst},
    {"OfxPropLabel", 's', 1, kFirst},
    {"OfxImageEffectHostPropIsBackground", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsOverlays", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsMultiResolution", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsTiles", 'i', 1, kFirst},
    {"OfxImageEffectPropTemporalClipAccess", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportedComponents", 's', 0, kFirst},
    {"OfxImageEffectPropSupportedContexts", 's', 0, kFirst},
    {"OfxImageEffectPropMultipleClipDepths", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsMultipleClipPARs", 'i', 1, kFirst},
    {"OfxImageEffectPropSetableFrameRate", 'i', 1, kFirst},
    {"OfxImageEffectPropSetableFielding", 'i', 1, kFirst},
    {"OfxParamHostPropSupportsCustomInteract", 'i', 1, kFirst},
    {"OfxParamHostPropSupportsStringAnimation", 'i', 1, kFirst},
    {"OfxParamHostPropSupportsChoiceAnimation", 'i', 1, kFirst},
    {"OfxParamHostPropSupportsBooleanAnimation", 'i', 1, kFirst},
    {"OfxParamHostPropSupportsCustomAnimation", 'i', 1, kFirst},
    {"OfxParamHostPropMaxParameters", 'i', 1, kFirst},
    {"OfxParamHostPropMaxPages", 'i', 1, kFirst},
    {"OfxParamHostPropPageRowColumnCount", 'i', 2, kFirst},
    // 1.2: versions, the application's window handle, parametric parameters, sequential render.
    {"OfxPropAPIVersion", 'i', 0, kLater},
    {"OfxPropVersion", 'i', 0, kLater},
    {"OfxPropVersionLabel", 's', 1, kLater},
    {"OfxPropHostOSHandle", 'p', 1, kLater},
    {"OfxParamHostPropSupportsParametricAnimation", 'i', 1, kLater},
    {"OfxImageEffectInstancePropSequentialRender", 'i', 1, kLater},
    // 1.3 and 1.4: OpenGL rendering, draft renders, the native origin.
    {"OfxImageEffectPropOpenGLRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropRenderQualityDraft", 'i', 1, kLater},
    {"OfxImageEffectHostPropNativeOrigin", 's', 1, kLater},
    // 1.5: OpenCL, CUDA and Metal rendering, colour management, string choices.
    {"OfxImageEffectPropOpenCLRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropOpenCLSupported", 's', 1, kLater},
    {"OfxImageEffectPropCudaRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropCudaStreamSupported", 's', 1, kLater},
    {"OfxImageEffectPropMetalRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropColourManagementAvailableConfigs", 's', 0, kLater},
    {"OfxImageEffectPropColourManagementStyle", 's', 1, kLater},
    {"OfxParamHostPropSupportsStrChoice", 'i', 1, kLater},
    {"OfxParamHostPropSupportsStrChoiceAnimation", 'i', 1, kLater},
};

// What an effect says of itself in its describe action.
const Rows kEffectDescriptorRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxPropLabel", 's', 1, kFirst},
    {"OfxPropShortLabel", 's', 1, kFirst},
    {"OfxPropLongLabel", 's', 1, kFirst},
    {"OfxImageEffectPropSupportedContexts", 's', 0, kFirst},
    {"OfxImageEffectPluginPropGrouping", 's', 1, kFirst},
    {"OfxImageEffectPluginPropSingleInstance", 'i', 1, kFirst},
    {"OfxImageEffectPluginRenderThreadSafety", 's', 1, kFirst},
    {"OfxImageEffectPluginPropHostFrameThreading", 'i', 1, kFirst},
    {"OfxImageEffectPluginPropOverlayInteractV1", 'p', 1, kFirst},
    {"OfxImageEffectPropSupportsMultiResolution", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsTiles", 'i', 1, kFirst},
    {"OfxImageEffectPropTemporalClipAccess", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportedPixelDepths", 's', 0, kFirst},
    {"OfxImageEffectPluginPropFieldRenderTwiceAlways", 'i', 1, kFirst},
    {"OfxImageEffectPropMultipleClipDepths", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsMultipleClipPARs", 'i', 1, kFirst},
    {"OfxImageEffectPropClipPreferencesSlaveParam", 's', 0, kFirst},
    {"OfxImageEffectInstancePropSequentialRender", 'i', 1, kFirst},
    // 1.2: the plug-in's version and description, its file.
    {"OfxPropVersion", 'i', 0, kLater},
    {"OfxPropVersionLabel", 's', 1, kLater},
    {"OfxPropPluginDescription", 's', 1, kLater},
    {"OfxPluginPropFilePath", 's', 1, kLater},
    // 1.3 and 1.4: OpenGL rendering, the second overlay interact.
    {"OfxImageEffectPropOpenGLRenderSupported", 's', 1, kLater},
    {"OfxOpenGLPropPixelDepth", 's', 0, kLater},
    {"OfxImageEffectPluginPropOverlayInteractV2", 'p', 1, kLater},
    // 1.5: OpenCL, CUDA and Metal rendering, spatial awareness, colour management.
    {"OfxImageEffectPropOpenCLRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropOpenCLSupported", 's', 1, kLater},
    {"OfxImageEffectPropCudaRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropCudaStreamSupported", 's', 1, kLater},
    {"OfxImageEffectPropMetalRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropNoSpatialAwareness", 's', 1, kLater},
    {"OfxImageEffectPropColourManagementAvailableConfigs", 's', 0, kLater},
    {"OfxImageEffectPropColourManagementStyle", 's', 1, kLater},
};

// An effect instance, as the host made it.
const Rows kEffectInstanceRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxImageEffectPropContext", 's', 1, kFirst},
    {"OfxPropInstanceData", 'p', 1, kFirst},
    {"OfxImageEffectPropProjectSize", 'd', 2, kFirst},
    {"OfxImageEffectPropProjectOffset", 'd', 2, kFirst},
    {"OfxImageEffectPropProjectExtent", 'd', 2, kFirst},
    {"OfxImageEffectPropPixelAspectRatio", 'd', 1, kFirst},
    {"OfxImageEffectInstancePropEffectDuration", 'd', 1, kFirst},
    {"OfxImageEffectInstancePropSequentialRender", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsTiles", 'i', 1, kFirst},
    {"OfxImageEffectPropFrameRate", 'd', 1, kFirst},
    {"OfxPropIsInteractive", 'i', 1, kFirst},
    {"OfxImageEffectPropOpenGLRenderSupported", 's', 1, kLater},
    {"OfxImageEffectPropColourManagementConfig", 's', 1, kLater},
    {"OfxImageEffectPropColourManagementStyle", 's', 1, kLater},
    {"OfxImageEffectPropDisplayColourspace", 's', 1, kLater},
    {"OfxImageEffectPropOCIOConfig", 's', 1, kLater},
    {"OfxImageEffectPropOCIODisplay", 's', 1, kLater},
    {"OfxImageEffectPropOCIOView", 's', 1, kLater},
};

// A clip as described; an instance's clip holds these and the ones after.
const Rows kClipDescriptorRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxPropName", 's', 1, kFirst},
    {"OfxPropLabel", 's', 1, kFirst},
    {"OfxPropShortLabel", 's', 1, kFirst},
    {"OfxPropLongLabel", 's', 1, kFirst},
    {"OfxImageEffectPropSupportedComponents", 's', 0, kFirst},
    {"OfxImageEffectPropTemporalClipAccess", 'i', 1, kFirst},
    {"OfxImageClipPropOptional", 'i', 1, kFirst},
    {"OfxImageClipPropFieldExtraction", 's', 1, kFirst},
    {"OfxImageClipPropIsMask", 'i', 1, kFirst},
    {"OfxImageEffectPropSupportsTiles", 'i', 1, kFirst},
};
// Only what an instance's clip adds. StandardProperties joins groups without removing repeats, so
// a row already in kClipDescriptorRows would appear twice if entered here. A current host's clip
// instance holds 11 + 16 = 27 properties; an older one drops the three later rows here and holds
// 24.
const Rows kClipInstanceRows = {
    {"OfxImageEffectPropPixelDepth", 's', 1, kFirst},
    {"OfxImageEffectPropComponents", 's', 1, kFirst},
    {"OfxImageClipPropUnmappedPixelDepth", 's', 1, kFirst},
    {"OfxImageClipPropUnmappedComponents", 's', 1, kFirst},
    {"OfxImageEffectPropPreMultiplication", 's', 1, kFirst},
    {"OfxImagePropPixelAspectRatio", 'd', 1, kFirst},
    {"OfxImageEffectPropFrameRate", 'd', 1, kFirst},
    {"OfxImageEffectPropFrameRange", 'd', 2, kFirst},
    {"OfxImageClipPropFieldOrder", 's', 1, kFirst},
    {"OfxImageClipPropConnected", 'i', 1, kFirst},
    {"OfxImageEffectPropUnmappedFrameRange", 'd', 2, kFirst},
    {"OfxImageEffectPropUnmappedFrameRate", 'd', 1, kFirst},
    {"OfxImageClipPropContinuousSamples", 'i', 1, kFirst},
    {"OfxImageClipPropColourspace", 's', 1, kLater},
    {"OfxImageClipPropPreferredColourspaces", 's', 0, kLater},
    // The grading hosts' extension: 1 while the clip's images are fetched for a thumbnail. Its
    // value is spelt with a leading "k", unlike the standard's names.
    {"kOfxImageClipPropThumbnail", 'i', 1, kLater},
};

// A fetched image.
const Rows kImageRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxImageEffectPropPixelDepth", 's', 1, kFirst},
    {"OfxImageEffectPropComponents", 's', 1, kFirst},
    {"OfxImageEffectPropPreMultiplication", 's', 1, kFirst},
    {"OfxImageEffectPropRenderScale", 'd', 2, kFirst},
    {"OfxImagePropPixelAspectRatio", 'd', 1, kFirst},
    {"OfxImagePropData", 'p', 1, kFirst},
    {"OfxImagePropBounds", 'i', 4, kFirst},
    {"OfxImagePropRegionOfDefinition", 'i', 4, kFirst},
    {"OfxImagePropRowBytes", 'i', 1, kFirst},
    {"OfxImagePropField", 's', 1, kFirst},
    {"OfxImagePropUniqueIdentifier", 's', 1, kFirst},
    {"OfxImageEffectPropOpenCLImage", 'p', 1, kLater},
};

// The set of all parameters together, not of one of them. The page order has dimension 0, as the
// number of pages is the plug-in's choice; on an older host it is the only row.
const Rows kParamSetRows = {
    {"OfxPluginPropParamPageOrder", 's', 0, kFirst},
    {"OfxPropParamSetNeedsSyncing", 'i', 1, kLater},
};

// Every parameter.
const Rows kParamCommonRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxPropName", 's', 1, kFirst},
    {"OfxPropLabel", 's', 1, kFirst},
    {"OfxPropShortLabel", 's', 1, kFirst},
    {"OfxPropLongLabel", 's', 1, kFirst},
    {"OfxParamPropType", 's', 1, kFirst},
    {"OfxParamPropSecret", 'i', 1, kFirst},
    {"OfxParamPropHint", 's', 1, kFirst},
    {"OfxParamPropScriptName", 's', 1, kFirst},
    {"OfxParamPropParent", 's', 1, kFirst},
    {"OfxParamPropEnabled", 'i', 1, kFirst},
    {"OfxParamPropDataPtr", 'p', 1, kFirst},
    {"OfxPropIcon", 's', 2, kLater},
};
// Every parameter but groups and pages: the interact and overlay ones. The host overlay flag a
// plug-in sets is spelt with a leading "k" in the standard.
const Rows kParamInteractRows = {
    {"OfxParamPropInteractV1", 'p', 1, kFirst},
    {"OfxParamPropInteractSize", 'd', 2, kFirst},
    {"OfxParamPropInteractSizeAspect", 'd', 1, kFirst},
    {"OfxParamPropInteractMinimumSize", 'd', 2, kFirst},
    {"OfxParamPropInteractPreferedSize", 'i', 2, kFirst},
    {"OfxParamPropHasHostOverlayHandle", 'i', 1, kLater},
    {"kOfxParamPropUseHostOverlayHandle", 'i', 1, kLater},
};
// Every parameter that holds a value (the default's type is the parameter's own).
const Rows kParamValueRows = {
    {"OfxParamPropAnimates", 'i', 1, kFirst},
    {"OfxParamPropIsAnimating", 'i', 1, kFirst},
    {"OfxParamPropIsAutoKeying", 'i', 1, kFirst},
    {"OfxParamPropPersistant", 'i', 1, kFirst},
    {"OfxParamPropEvaluateOnChange", 'i', 1, kFirst},
    {"OfxParamPropPluginMayWrite", 'i', 1, kFirst},
    {"OfxParamPropCacheInvalidation", 's', 1, kFirst},
    {"OfxParamPropCanUndo", 'i', 1, kFirst},
};
// The default stands apart from kParamValueRows because its type varies: 'i' here, 's' for strings
// below. A property's type therefore has to be looked up through the kind of set, not through the
// name alone.
const Rows kParamBooleanRows = {{"OfxParamPropDefault", 'i', 1, kFirst}};
// On a current host a string parameter holds 13 common, 7 interact, 8 value and these 3 rows, 31
// in all. On an older one a common and two interact rows fall away, which leaves 28.
const Rows kParamStringRows = {
    {"OfxParamPropDefault", 's', 1, kFirst},
    {"OfxParamPropStringMode", 's', 1, kFirst},
    {"OfxParamPropStringFilePathExists", 'i', 1, kFirst},
};
// A page holds no value, so GroupsOf adds just this row to the common ones. Dimension 0 lets it
// list as many children as are set.
const Rows kParamPageRows = {{"OfxParamPropPageChild", 's', 0, kFirst}};

// The arguments of the actions this host sends.
const Rows kDescribeInContextRows = {{"OfxImageEffectPropContext", 's', 1, kFirst}};
const Rows kInstanceChangedRows = {
    {"OfxPropType", 's', 1, kFirst},
    {"OfxPropName", 's', 1, kFirst},
    {"OfxPropChangeReason", 's', 1, kFirst},
    {"OfxPropTime", 'd', 1, kFirst},
    {"OfxImageEffectPropRenderScale", 'd', 2, kFirst},
};
// Shared by two kinds: these four rows are all that the is identity action gets, and the first
// part of the render action's arguments. A row added here reaches both.
const Rows kRenderWhereRows = {
    {"OfxPropTime", 'd', 1, kFirst},
    {"OfxImageEffectPropFieldToRender", 's', 1, kFirst},
    {"OfxImageEffectPropRenderWindow", 'i', 4, kFirst},
    {"OfxImageEffectPropRenderScale", 'd', 2, kFirst},
};
// Written by the effect rather than read by it: the clip to use in place of a render, and the time
// to take it at.
const Rows kIsIdentityResultRows = {
    {"OfxPropName", 's', 1, kFirst},
    {"OfxPropTime", 'd', 1, kFirst},
};
// All ten rows are later ones, so render arguments shrink from fourteen properties on a current
// host to the four of kRenderWhereRows on an older one. OpenCL, CUDA and Metal each pair an
// enabled flag with a pointer to a queue or stream; OpenGL has the flag alone.
const Rows kRenderRows = {
    {"OfxImageEffectPropSequentialRenderStatus", 'i', 1, kLater},
    {"OfxImageEffectPropInteractiveRenderStatus", 'i', 1, kLater},
    {"OfxImageEffectPropRenderQualityDraft", 'i', 1, kLater},
    {"OfxImageEffectPropOpenGLEnabled", 'i', 1, kLater},
    {"OfxImageEffectPropOpenCLEnabled", 'i', 1, kLater},
    {"OfxImageEffectPropOpenCLCommandQueue", 'p', 1, kLater},
    {"OfxImageEffectPropCudaEnabled", 'i', 1, kLater},
    {"OfxImageEffectPropCudaStream", 'p', 1, kLater},
    {"OfxImageEffectPropMetalEnabled", 'i', 1, kLater},
    {"OfxImageEffectPropMetalCommandQueue", 'p', 1, kLater},
};

// Returns pointers to the groups of a kind, in the order their rows are to be listed. A Rows does
// not own its elements: the array behind it lives only as long as the list first made from the
// braces. The pointers stay valid because the groups are namespace-scope constants; a group built
// inside this function would leave them dangling.
std::vector<const Rows*> GroupsOf(SetKind kind) {
  // Without a default case, a compiler that checks switches over enumerations can warn about a new
  // SetKind that has no groups yet.
  switch (kind) {
    case SetKind::kHost: return {&kHostRows};
    case SetKind::kEffectDescriptor: return {&kEffectDescriptorRows};
    case SetKind::kEffectInstance: return {&kEffectInstanceRows};
    case SetKind::kClipDescriptor: return {&kClipDescriptorRows};
    case SetKind::kClipInstance: return {&kClipDescriptorRows, &kClipInstanceRows};
    case SetKind::kImage: return {&kImageRows};
    case SetKind::kParamSet: return {&kParamSetRows};
    case SetKind::kParamBoolean: return {&kParamCommonRows, &kParamInteractRows, &kParamValueRows, &kParamBooleanRows};
    case SetKind::kParamString: return {&kParamCommonRows, &kParamInteractRows, &kParamValueRows, &kParamStringRows};
    case SetKind::kParamPage: return {&kParamCommonRows, &kParamPageRows};
    case SetKind::kDescribeInContextArgs: return {&kDescribeInContextRows};
    case SetKind::kInstanceChangedArgs: return {&kInstanceChangedRows};
    case SetKind::kIsIdentityArgs: return {&kRenderWhereRows};
    case SetKind::kIsIdentityResults: return {&kIsIdentityResultRows};
    case SetKind::kRenderArgs: return {&kRenderWhereRows, &kRenderRows};
  }
  // Reached only by a value outside the enumeration; StandardProperties then returns an empty
  // list.
  return {};
}

// An enumeration cannot be looped over by itself, so each SetKind must be entered here once. A
// kind left out would still work in StandardProperties, but names held by it alone would be
// missing from IsStandardProperty and ListedNames: without kParamPage, OfxParamPropPageChild would
// count as unknown. A kind entered twice would double its names in ListedNames.
constexpr SetKind kAllKinds[] = {
    SetKind::kHost,          SetKind::kEffectDescriptor,      SetKind::kEffectInstance,      SetKind::kClipDescriptor,
    SetKind::kClipInstance,  SetKind::kImage,                 SetKind::kParamSet,            SetKind::kParamBoolean,
    SetKind::kParamString,   SetKind::kParamPage,             SetKind::kDescribeInContextArgs,
    SetKind::kInstanceChangedArgs, SetKind::kIsIdentityArgs,  SetKind::kIsIdentityResults,   SetKind::kRenderArgs,
};

// Values a parameter's type can take, not property names, so FindAnywhere does not see them. The
// list is wider than SetKind, which has parameter sets for boolean, string and page only.
constexpr const char* kParamTypes[] = {
    "OfxParamTypeInteger", "OfxParamTypeDouble",    "OfxParamTypeBoolean",   "OfxParamTypeChoice",
    "OfxParamTypeStrChoice", "OfxParamTypeRGBA",    "OfxParamTypeRGB",       "OfxParamTypeDouble2D",
    "OfxParamTypeInteger2D", "OfxParamTypeDouble3D", "OfxParamTypeInteger3D", "OfxParamTypeString",
    "OfxParamTypeCustom",    "OfxParamTypeBytes",   "OfxParamTypeGroup",     "OfxParamTypePage",
    "OfxParamTypePushButton", "OfxParamTypeParametric",
};

// Found in any set: whether it is there and whether it came later.
bool FindAnywhere(const std::string& name, bool* later) {
  // Goes kind by kind in the order of kAllKinds and stops at the first row with the name, so that
  // row's flag is the one reported when several sets hold it. Groups shared by kinds are visited
  // again for each, which costs time but changes no result.
  for (SetKind kind : kAllKinds) {
    for (const Rows* rows : GroupsOf(kind)) {
      for (const StandardProperty& row : *rows) {
        // Compares characters, not pointers, and the whole name must match:
        // kOfxImageClipPropThumbnail is found, the same name without its "k" is not.
        if (name == row.name) {
          *later = row.later;
          return true;
        }
      }
    }
  }
  // Leaves *later untouched, so a caller that reads it must set it beforehand.
  return false;
}

}  // namespace

// Returns string literals, which need no freeing and last as long as the program. The result is
// never null: a value outside the enumeration gives "?". A new SetKind needs a line here as well
// as in GroupsOf.
const char* SetKindName(SetKind kind) {
  switch (kind) {
    case SetKind::kHost: return "host";
    case SetKind::kEffectDescriptor: return "effect descriptor";
    case SetKind::kEffectInstance: return "effect instance";
    case SetKind::kClipDescriptor: return "clip descriptor";
    case SetKind::kClipInstance: return "clip instance";
    case SetKind::kImage: return "image";
    case SetKind::kParamSet: return "parameter set";
    case SetKind::kParamBoolean: return "boolean parameter";
    case SetKind::kParamString: return "string parameter";
    case SetKind::kParamPage: return "page parameter";
    case SetKind::kDescribeInContextArgs: return "describe in context arguments";
    case SetKind::kInstanceChangedArgs: return "instance changed arguments";
    case SetKind::kIsIdentityArgs: return "is identity arguments";
    case SetKind::kIsIdentityResults: return "is identity results";
    case SetKind::kRenderArgs: return "render arguments";
  }
  return "?";
}

// Rows come out in group order and, within a group, in table order. They are copies, but each name
// still points at a string literal, so the result does not depend on the tables.
std::vector<StandardProperty> StandardProperties(SetKind kind, HostVersion version) {
  std::vector<StandardProperty> properties;
  for (const Rows* rows : GroupsOf(kind)) {
    for (const StandardProperty& row : *rows) {
      // A current host keeps every row, an older one only those marked kFirst. For kParamSet that
      // means two rows against one, as OfxPropParamSetNeedsSyncing is left out.
      if (version == HostVersion::kCurrent || !row.later) properties.push_back(row);
    }
  }
  return properties;
}

bool IsStandardProperty(const std::string& name) {
  // The value is not used, but FindAnywhere writes through the pointer on a match without testing
  // it for null.
  bool later = false;
  return FindAnywhere(name, &later);
}

bool IsLaterProperty(const std::string& name) {
  bool later = false;
  // False has two meanings: the row found is marked kFirst, or the name is in no set. A caller
  // that must tell them apart asks IsStandardProperty too. The && makes sure the search has run
  // before the flag is read.
  return FindAnywhere(name, &later) && later;
}

bool IsStandardParamType(const std::string& type) {
  // The match is exact: "OfxParamTypeRGB" passes, "RGB" does not.
  for (const char* standard : kParamTypes) {
    if (type == standard) return true;
  }
  return false;
}

// Repeats are kept: a name comes once for each kind whose groups hold it, so OfxPropType appears
// ten times, and a caller that wants distinct names has to remove the rest. The later flag is not
// looked at, so names of both versions are included.
std::vector<std::string> ListedNames() {
  std::vector<std::string> names;
  for (SetKind kind : kAllKinds) {
    for (const Rows* rows : GroupsOf(kind)) {
      for (const StandardProperty& row : *rows) names.push_back(row.name);
    }
  }
  // The eighteen parameter types follow the property names, with nothing in the list to mark where
  // they begin.
  names.insert(names.end(), std::begin(kParamTypes), std::end(kParamTypes));
  return names;
}

}  // namespace ofxhost
