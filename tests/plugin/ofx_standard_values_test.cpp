// The string (and number) behind every name the plug-in's interface declares, and every name the
// test host's table of property sets holds, is the one the OpenFX standard's own headers give. The
// table below was written down from those headers (the OpenFX repository's include/ folder), one
// #define at a time, never from plugin/ofx/OfxApi.h: a host built on the standard's library
// refuses a property under any other spelling, and several values are not their macro's name.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "plugin/ofx/OfxApi.h"
#include "tools/ofxhost/OfxStandardProperties.h"

namespace {

// Pairs one macro with the text it must expand to. Both members point at string literals, so a
// pointer handed out of the table stays valid for the whole run. The value needs its own column
// because it cannot be derived from the name: dropping the "k" of kOfxImagePreMultiplied gives
// OfxImagePreMultiplied, while its row holds OfxImageAlphaPremultiplied.
struct StandardText {
  // The name as it follows #define, leading "k" included. Lookups go by this column, so a name
  // misspelt here makes the interface's define count as absent from the table.
  const char* macro;
  // The string without its quotes, compared character for character and case included: the value
  // of kOfxImageEffectPluginApi ends in "API". A "k" at the front belongs here only where the
  // value itself has one, as with kOfxParamPropUseHostOverlayHandle.
  const char* value;
};

// clang-format off
const StandardText kStandardTexts[] = {
    // ofxCore.h
    {"kOfxActionLoad", "OfxActionLoad"},
    {"kOfxActionDescribe", "OfxActionDescribe"},
    {"kOfxActionUnload", "OfxActionUnload"},
    {"kOfxActionCreateInstance", "OfxActionCreateInstance"},
    {"kOfxActionDestroyInstance", "OfxActionDestroyInstance"},
    {"kOfxActionInstanceChanged", "OfxActionInstanceChanged"},
    {"kOfxActionBeginInstanceChanged", "OfxActionBeginInstanceChanged"},
    {"kOfxActionEndInstanceChanged", "OfxActionEndInstanceChanged"},
    {"kOfxPropAPIVersion", "OfxPropAPIVersion"},
    {"kOfxPropTime", "OfxPropTime"},
    {"kOfxPropIsInteractive", "OfxPropIsInteractive"},
    {"kOfxPluginPropFilePath", "OfxPluginPropFilePath"},
    {"kOfxPropInstanceData", "OfxPropInstanceData"},
    {"kOfxPropType", "OfxPropType"},
    {"kOfxPropName", "OfxPropName"},
    {"kOfxPropVersion", "OfxPropVersion"},
    {"kOfxPropVersionLabel", "OfxPropVersionLabel"},
    {"kOfxPropPluginDescription", "OfxPropPluginDescription"},
    {"kOfxPropLabel", "OfxPropLabel"},
    {"kOfxPropIcon", "OfxPropIcon"},
    {"kOfxPropShortLabel", "OfxPropShortLabel"},
    {"kOfxPropLongLabel", "OfxPropLongLabel"},
    {"kOfxPropChangeReason", "OfxPropChangeReason"},
    {"kOfxPropHostOSHandle", "OfxPropHostOSHandle"},
    {"kOfxChangeUserEdited", "OfxChangeUserEdited"},
    {"kOfxBitDepthNone", "OfxBitDepthNone"},
    {"kOfxBitDepthByte", "OfxBitDepthByte"},
    {"kOfxBitDepthShort", "OfxBitDepthShort"},
    {"kOfxBitDepthHalf", "OfxBitDepthHalf"},
    {"kOfxBitDepthFloat", "OfxBitDepthFloat"},
    // ofxImageEffect.h
    {"kOfxImageEffectPluginApi", "OfxImageEffectPluginAPI"},
    {"kOfxImageComponentNone", "OfxImageComponentNone"},
    {"kOfxImageComponentRGBA", "OfxImageComponentRGBA"},
    {"kOfxImageComponentRGB", "OfxImageComponentRGB"},
    {"kOfxImageComponentAlpha", "OfxImageComponentAlpha"},
    {"kOfxImageEffectContextFilter", "OfxImageEffectContextFilter"},
    {"kOfxTypeImageEffectHost", "OfxTypeImageEffectHost"},
    {"kOfxTypeImageEffect", "OfxTypeImageEffect"},
    {"kOfxTypeImageEffectInstance", "OfxTypeImageEffectInstance"},
    {"kOfxTypeClip", "OfxTypeClip"},
    {"kOfxTypeImage", "OfxTypeImage"},
    {"kOfxImageEffectActionGetClipPreferences", "OfxImageEffectActionGetClipPreferences"},
    {"kOfxImageEffectActionIsIdentity", "OfxImageEffectActionIsIdentity"},
    {"kOfxImageEffectActionRender", "OfxImageEffectActionRender"},
    {"kOfxImageEffectActionBeginSequenceRender", "OfxImageEffectActionBeginSequenceRender"},
    {"kOfxImageEffectActionEndSequenceRender", "OfxImageEffectActionEndSequenceRender"},
    {"kOfxImageEffectActionDescribeInContext", "OfxImageEffectActionDescribeInContext"},
    {"kOfxImageEffectPropSupportedContexts", "OfxImageEffectPropSupportedContexts"},
    {"kOfxImageEffectHostPropIsBackground", "OfxImageEffectHostPropIsBackground"},
    {"kOfxImageEffectPluginPropSingleInstance", "OfxImageEffectPluginPropSingleInstance"},
    {"kOfxImageEffectPluginRenderThreadSafety", "OfxImageEffectPluginRenderThreadSafety"},
    {"kOfxImageEffectRenderUnsafe", "OfxImageEffectRenderUnsafe"},
    {"kOfxImageEffectRenderInstanceSafe", "OfxImageEffectRenderInstanceSafe"},
    {"kOfxImageEffectRenderFullySafe", "OfxImageEffectRenderFullySafe"},
    {"kOfxImageEffectPluginPropHostFrameThreading", "OfxImageEffectPluginPropHostFrameThreading"},
    {"kOfxImageEffectPropSupportsMultipleClipDepths", "OfxImageEffectPropMultipleClipDepths"},
    {"kOfxImageEffectPropSupportsMultipleClipPARs", "OfxImageEffectPropSupportsMultipleClipPARs"},
    {"kOfxImageEffectPropClipPreferencesSlaveParam", "OfxImageEffectPropClipPreferencesSlaveParam"},
    {"kOfxImageEffectPropSetableFrameRate", "OfxImageEffectPropSetableFrameRate"},
    {"kOfxImageEffectPropSetableFielding", "OfxImageEffectPropSetableFielding"},
    {"kOfxImageEffectInstancePropSequentialRender", "OfxImageEffectInstancePropSequentialRender"},
    {"kOfxImageEffectPropSequentialRenderStatus", "OfxImageEffectPropSequentialRenderStatus"},
    {"kOfxImageEffectHostPropNativeOrigin", "OfxImageEffectHostPropNativeOrigin"},
    {"kOfxImageEffectPropInteractiveRenderStatus", "OfxImageEffectPropInteractiveRenderStatus"},
    {"kOfxImageEffectPluginPropGrouping", "OfxImageEffectPluginPropGrouping"},
    {"kOfxImageEffectPropSupportsOverlays", "OfxImageEffectPropSupportsOverlays"},
    {"kOfxImageEffectPluginPropOverlayInteractV1", "OfxImageEffectPluginPropOverlayInteractV1"},
    {"kOfxImageEffectPluginPropOverlayInteractV2", "OfxImageEffectPluginPropOverlayInteractV2"},
    {"kOfxImageEffectPropSupportsMultiResolution", "OfxImageEffectPropSupportsMultiResolution"},
    {"kOfxImageEffectPropSupportsTiles", "OfxImageEffectPropSupportsTiles"},
    {"kOfxImageEffectPropTemporalClipAccess", "OfxImageEffectPropTemporalClipAccess"},
    {"kOfxImageEffectPropContext", "OfxImageEffectPropContext"},
    {"kOfxImageEffectPropPixelDepth", "OfxImageEffectPropPixelDepth"},
    {"kOfxImageEffectPropComponents", "OfxImageEffectPropComponents"},
    {"kOfxImagePropUniqueIdentifier", "OfxImagePropUniqueIdentifier"},
    {"kOfxImageClipPropContinuousSamples", "OfxImageClipPropContinuousSamples"},
    {"kOfxImageClipPropUnmappedPixelDepth", "OfxImageClipPropUnmappedPixelDepth"},
    {"kOfxImageClipPropUnmappedComponents", "OfxImageClipPropUnmappedComponents"},
    {"kOfxImageEffectPropPreMultiplication", "OfxImageEffectPropPreMultiplication"},
    {"kOfxImagePreMultiplied", "OfxImageAlphaPremultiplied"},
    {"kOfxImageEffectPropSupportedPixelDepths", "OfxImageEffectPropSupportedPixelDepths"},
    {"kOfxImageEffectPropSupportedComponents", "OfxImageEffectPropSupportedComponents"},
    {"kOfxImageClipPropOptional", "OfxImageClipPropOptional"},
    {"kOfxImageClipPropIsMask", "OfxImageClipPropIsMask"},
    {"kOfxImagePropPixelAspectRatio", "OfxImagePropPixelAspectRatio"},
    {"kOfxImageEffectPropFrameRate", "OfxImageEffectPropFrameRate"},
    {"kOfxImageEffectPropUnmappedFrameRate", "OfxImageEffectPropUnmappedFrameRate"},
    {"kOfxImageEffectPropFrameRange", "OfxImageEffectPropFrameRange"},
    {"kOfxImageEffectPropUnmappedFrameRange", "OfxImageEffectPropUnmappedFrameRange"},
    {"kOfxImageClipPropConnected", "OfxImageClipPropConnected"},
    {"kOfxImageEffectPropRenderScale", "OfxImageEffectPropRenderScale"},
    {"kOfxImageEffectPropRenderQualityDraft", "OfxImageEffectPropRenderQualityDraft"},
    {"kOfxImageEffectPropNoSpatialAwareness", "OfxImageEffectPropNoSpatialAwareness"},
    {"kOfxImageEffectPropProjectExtent", "OfxImageEffectPropProjectExtent"},
    {"kOfxImageEffectPropProjectSize", "OfxImageEffectPropProjectSize"},
    {"kOfxImageEffectPropProjectOffset", "OfxImageEffectPropProjectOffset"},
    {"kOfxImageEffectPropProjectPixelAspectRatio", "OfxImageEffectPropPixelAspectRatio"},
    {"kOfxImageEffectInstancePropEffectDuration", "OfxImageEffectInstancePropEffectDuration"},
    {"kOfxImageClipPropFieldOrder", "OfxImageClipPropFieldOrder"},
    {"kOfxImagePropData", "OfxImagePropData"},
    {"kOfxImagePropBounds", "OfxImagePropBounds"},
    {"kOfxImagePropRegionOfDefinition", "OfxImagePropRegionOfDefinition"},
    {"kOfxImagePropRowBytes", "OfxImagePropRowBytes"},
    {"kOfxImagePropField", "OfxImagePropField"},
    {"kOfxImageEffectPluginPropFieldRenderTwiceAlways", "OfxImageEffectPluginPropFieldRenderTwiceAlways"},
    {"kOfxImageClipPropFieldExtraction", "OfxImageClipPropFieldExtraction"},
    {"kOfxImageEffectPropFieldToRender", "OfxImageEffectPropFieldToRender"},
    {"kOfxImageEffectPropRenderWindow", "OfxImageEffectPropRenderWindow"},
    {"kOfxImageFieldNone", "OfxFieldNone"},
    {"kOfxImageEffectSuite", "OfxImageEffectSuite"},
    // ofxGPURender.h
    {"kOfxImageEffectPropOpenGLRenderSupported", "OfxImageEffectPropOpenGLRenderSupported"},
    {"kOfxOpenGLPropPixelDepth", "OfxOpenGLPropPixelDepth"},
    {"kOfxImageEffectPropOpenGLEnabled", "OfxImageEffectPropOpenGLEnabled"},
    {"kOfxImageEffectPropCudaRenderSupported", "OfxImageEffectPropCudaRenderSupported"},
    {"kOfxImageEffectPropCudaEnabled", "OfxImageEffectPropCudaEnabled"},
    {"kOfxImageEffectPropCudaStreamSupported", "OfxImageEffectPropCudaStreamSupported"},
    {"kOfxImageEffectPropCudaStream", "OfxImageEffectPropCudaStream"},
    {"kOfxImageEffectPropMetalRenderSupported", "OfxImageEffectPropMetalRenderSupported"},
    {"kOfxImageEffectPropMetalEnabled", "OfxImageEffectPropMetalEnabled"},
    {"kOfxImageEffectPropMetalCommandQueue", "OfxImageEffectPropMetalCommandQueue"},
    {"kOfxImageEffectPropOpenCLRenderSupported", "OfxImageEffectPropOpenCLRenderSupported"},
    {"kOfxImageEffectPropOpenCLSupported", "OfxImageEffectPropOpenCLSupported"},
    {"kOfxImageEffectPropOpenCLEnabled", "OfxImageEffectPropOpenCLEnabled"},
    {"kOfxImageEffectPropOpenCLCommandQueue", "OfxImageEffectPropOpenCLCommandQueue"},
    {"kOfxImageEffectPropOpenCLImage", "OfxImageEffectPropOpenCLImage"},
    // ofxColour.h
    {"kOfxImageEffectPropColourManagementStyle", "OfxImageEffectPropColourManagementStyle"},
    {"kOfxImageEffectPropColourManagementAvailableConfigs", "OfxImageEffectPropColourManagementAvailableConfigs"},
    {"kOfxImageEffectPropColourManagementConfig", "OfxImageEffectPropColourManagementConfig"},
    {"kOfxImageEffectPropOCIOConfig", "OfxImageEffectPropOCIOConfig"},
    {"kOfxImageClipPropColourspace", "OfxImageClipPropColourspace"},
    {"kOfxImageClipPropPreferredColourspaces", "OfxImageClipPropPreferredColourspaces"},
    {"kOfxImageEffectPropDisplayColourspace", "OfxImageEffectPropDisplayColourspace"},
    {"kOfxImageEffectPropOCIODisplay", "OfxImageEffectPropOCIODisplay"},
    {"kOfxImageEffectPropOCIOView", "OfxImageEffectPropOCIOView"},
    // ofxParam.h
    {"kOfxParameterSuite", "OfxParameterSuite"},
    {"kOfxTypeParameter", "OfxTypeParameter"},
    {"kOfxParamTypeInteger", "OfxParamTypeInteger"},
    {"kOfxParamTypeDouble", "OfxParamTypeDouble"},
    {"kOfxParamTypeBoolean", "OfxParamTypeBoolean"},
    {"kOfxParamTypeChoice", "OfxParamTypeChoice"},
    {"kOfxParamTypeStrChoice", "OfxParamTypeStrChoice"},
    {"kOfxParamTypeRGBA", "OfxParamTypeRGBA"},
    {"kOfxParamTypeRGB", "OfxParamTypeRGB"},
    {"kOfxParamTypeDouble2D", "OfxParamTypeDouble2D"},
    {"kOfxParamTypeInteger2D", "OfxParamTypeInteger2D"},
    {"kOfxParamTypeDouble3D", "OfxParamTypeDouble3D"},
    {"kOfxParamTypeInteger3D", "OfxParamTypeInteger3D"},
    {"kOfxParamTypeString", "OfxParamTypeString"},
    {"kOfxParamTypeCustom", "OfxParamTypeCustom"},
    {"kOfxParamTypeBytes", "OfxParamTypeBytes"},
    {"kOfxParamTypeGroup", "OfxParamTypeGroup"},
    {"kOfxParamTypePage", "OfxParamTypePage"},
    {"kOfxParamTypePushButton", "OfxParamTypePushButton"},
    {"kOfxParamHostPropSupportsCustomAnimation", "OfxParamHostPropSupportsCustomAnimation"},
    {"kOfxParamHostPropSupportsStringAnimation", "OfxParamHostPropSupportsStringAnimation"},
    {"kOfxParamHostPropSupportsBooleanAnimation", "OfxParamHostPropSupportsBooleanAnimation"},
    {"kOfxParamHostPropSupportsChoiceAnimation", "OfxParamHostPropSupportsChoiceAnimation"},
    {"kOfxParamHostPropSupportsStrChoiceAnimation", "OfxParamHostPropSupportsStrChoiceAnimation"},
    {"kOfxParamHostPropSupportsStrChoice", "OfxParamHostPropSupportsStrChoice"},
    {"kOfxParamHostPropSupportsCustomInteract", "OfxParamHostPropSupportsCustomInteract"},
    {"kOfxParamHostPropMaxParameters", "OfxParamHostPropMaxParameters"},
    {"kOfxParamHostPropMaxPages", "OfxParamHostPropMaxPages"},
    {"kOfxParamHostPropPageRowColumnCount", "OfxParamHostPropPageRowColumnCount"},
    {"kOfxParamPropInteractV1", "OfxParamPropInteractV1"},
    {"kOfxParamPropInteractSize", "OfxParamPropInteractSize"},
    {"kOfxParamPropInteractSizeAspect", "OfxParamPropInteractSizeAspect"},
    {"kOfxParamPropInteractMinimumSize", "OfxParamPropInteractMinimumSize"},
    {"kOfxParamPropInteractPreferedSize", "OfxParamPropInteractPreferedSize"},
    {"kOfxParamPropType", "OfxParamPropType"},
    {"kOfxParamPropAnimates", "OfxParamPropAnimates"},
    {"kOfxParamPropCanUndo", "OfxParamPropCanUndo"},
    {"kOfxPropParamSetNeedsSyncing", "OfxPropParamSetNeedsSyncing"},
    {"kOfxParamPropIsAnimating", "OfxParamPropIsAnimating"},
    {"kOfxParamPropPluginMayWrite", "OfxParamPropPluginMayWrite"},
    {"kOfxParamPropPersistant", "OfxParamPropPersistant"},
    {"kOfxParamPropEvaluateOnChange", "OfxParamPropEvaluateOnChange"},
    {"kOfxParamPropSecret", "OfxParamPropSecret"},
    {"kOfxParamPropScriptName", "OfxParamPropScriptName"},
    {"kOfxParamPropCacheInvalidation", "OfxParamPropCacheInvalidation"},
    {"kOfxParamPropHint", "OfxParamPropHint"},
    {"kOfxParamPropDefault", "OfxParamPropDefault"},
    {"kOfxParamPropHasHostOverlayHandle", "OfxParamPropHasHostOverlayHandle"},
    {"kOfxParamPropUseHostOverlayHandle", "kOfxParamPropUseHostOverlayHandle"},
    {"kOfxPluginPropParamPageOrder", "OfxPluginPropParamPageOrder"},
    {"kOfxParamPropPageChild", "OfxParamPropPageChild"},
    {"kOfxParamPropParent", "OfxParamPropParent"},
    {"kOfxParamPropEnabled", "OfxParamPropEnabled"},
    {"kOfxParamPropDataPtr", "OfxParamPropDataPtr"},
    {"kOfxParamPropIsAutoKeying", "OfxParamPropIsAutoKeying"},
    {"kOfxParamPropStringMode", "OfxParamPropStringMode"},
    {"kOfxParamPropStringFilePathExists", "OfxParamPropStringFilePathExists"},
    {"kOfxParamStringIsLabel", "OfxParamStringIsLabel"},
    // ofxParametricParam.h
    {"kOfxParamTypeParametric", "OfxParamTypeParametric"},
    {"kOfxParamHostPropSupportsParametricAnimation", "OfxParamHostPropSupportsParametricAnimation"},
    // ofxProperty.h, ofxMultiThread.h, ofxMemory.h, ofxMessage.h
    {"kOfxPropertySuite", "OfxPropertySuite"},
    {"kOfxMultiThreadSuite", "OfxMultiThreadSuite"},
    {"kOfxMemorySuite", "OfxMemorySuite"},
    {"kOfxMessageSuite", "OfxMessageSuite"},
    {"kOfxMessageError", "OfxMessageError"},
    // Not the standard's: the grading hosts' published extension, its value spelt with the "k".
    {"kOfxImageClipPropThumbnail", "kOfxImageClipPropThumbnail"},
};

// Numbers have their own table because the interface writes them unquoted and they are compared as
// int, not as text. The form of a define's value, quoted or not, decides which of the two tables
// is searched.
struct StandardNumber {
  const char* macro;
  // The bare number, without the cast the interface may write around it: 1000 here matches both
  // ((int)1000) and 1000.
  int value;
};

// Rows are found by name, so their order and position carry no meaning, and gaps such as the jump
// from 14 to 1000 are harmless. A macro whose value is quoted in the interface belongs in the
// other table, since this one is not searched for it.
const StandardNumber kStandardNumbers[] = {
    // ofxCore.h
    {"kOfxStatOK", 0},
    {"kOfxStatFailed", 1},
    {"kOfxStatErrFatal", 2},
    {"kOfxStatErrUnknown", 3},
    {"kOfxStatErrMissingHostFeature", 4},
    {"kOfxStatErrUnsupported", 5},
    {"kOfxStatErrExists", 6},
    {"kOfxStatErrFormat", 7},
    {"kOfxStatErrMemory", 8},
    {"kOfxStatErrBadHandle", 9},
    {"kOfxStatErrBadIndex", 10},
    {"kOfxStatErrValue", 11},
    {"kOfxStatReplyYes", 12},
    {"kOfxStatReplyNo", 13},
    {"kOfxStatReplyDefault", 14},
    // ofxImageEffect.h
    {"kOfxStatErrImageFormat", 1000},
    {"kOfxImageEffectPluginApiVersion", 1},
};
// clang-format on

const char* StandardTextOf(const std::string& macro) {
  // A plain scan from the top, ending at the first row with this name. For "kOfxImageFieldNone" it
  // passes all earlier rows and returns "OfxFieldNone". A second row for the same macro would
  // never be reached, so a name should stand in the table once.
  for (const StandardText& row : kStandardTexts) {
    // The std::string on the left makes this a comparison of characters; two const char* operands
    // would compare addresses instead.
    if (macro == row.macro) return row.value;
  }
  // Null means the table has no such macro. Callers have to test for it before they build or
  // compare a std::string with the result.
  return nullptr;
}

// Gives back the row and not the number, because 0 is a real value here (kOfxStatOK) and could not
// also mean "not found". Null is the answer for an unknown macro.
const StandardNumber* StandardNumberOf(const std::string& macro) {
  // The loop variable has to stay a reference: the address of a copy would dangle as soon as the
  // function returned.
  for (const StandardNumber& row : kStandardNumbers) {
    // This points into the static table, so the caller may keep the pointer and must not free it.
    if (macro == row.macro) return &row;
  }
  return nullptr;
}

// Every "#define kName value" line of the plug-in's interface, as written there.
std::map<std::string, std::string> InterfaceDefines() {
  // The header is read as text when the test runs, so the source tree has to be present then, not
  // only at build time. It is kept in a named variable because the regex iterator below holds
  // positions inside it.
  const std::string header = ReadWholeFile(std::string(SourceFolder()) + "/plugin/ofx/OfxApi.h");
  // Matches a define only at the start of a line, with one space after #define and at least one
  // space after the name. Names that do not begin with "k", such as an include guard, are passed
  // over. The match takes the newline before the line but stops short of the one after it, which
  // leaves that one for a define on the very next line.
  const std::regex define(R"re(\n#define (k\w+) +([^\n]*))re");
  // Keyed by macro name, so a macro defined twice in the header appears once, with the value
  // written last.
  std::map<std::string, std::string> defines;
  // The default-constructed iterator is the end marker. The regex has to outlive the walk as well
  // as the text, since the iterator keeps a pointer to it and searches again at each step.
  for (std::sregex_iterator it(header.begin(), header.end(), define), last; it != last; ++it) {
    // Group 1 is the name, group 2 the rest of the line exactly as written, quotes and casts
    // included. For kOfxImageFieldNone the stored value is "OfxFieldNone" with its quotation
    // marks, which the caller strips.
    defines[(*it)[1]] = (*it)[2];
  }
  return defines;
}

// Every define of the plug-in's interface (properties, property values, actions, suite names,
// statuses) has the standard's value; one the table lacks fails too, so a name added later is
// looked up in the standard before it passes.
TEST(OfxStandardValues, EveryDefineOfThePluginsInterfaceHasTheStandardsValue) {
  // The map must stay alive through the loop: a match below holds positions inside the map's own
  // strings rather than copies of them.
  const std::map<std::string, std::string> defines = InterfaceDefines();
  // A quoted string and nothing else; group 1 is the text between the quotes. Since regex_match
  // has to cover the whole value, a trailing comment or two strings side by side would not pass as
  // this form.
  const std::regex text(R"re("([^"]*)")re");
  // Accepts ((int)4), with or without spaces after the cast, or a bare 4. The digits land in group
  // 1 for the cast form and in group 2 for the bare one. A minus sign fits neither alternative, so
  // a negative value ends in the failure branch.
  const std::regex number(R"re(\(\(int\) *(\d+)\)|(\d+))re");
  for (const auto& [macro, written] : defines) {
    std::smatch match;
    // The quoted form is tried first. The two patterns cannot both fit one value, as one demands
    // quotation marks and the other has no place for them.
    if (std::regex_match(written, match, text)) {
      const char* standard = StandardTextOf(macro);
      // EXPECT, not ASSERT, so that one unknown name does not hide the rest: a single run lists
      // every define that is missing or differs.
      EXPECT_NE(standard, nullptr) << macro << " is not in the table of the standard's values";
      // The check above does not stop the test, so the null has to be kept away from the
      // comparison, which would read through it.
      if (standard) {
        // The left side is a std::string, so the contents are compared. A value that merely
        // repeats the macro's name fails here when the standard spells it otherwise.
        EXPECT_EQ(match[1].str(), standard) << macro;
      }
    } else if (std::regex_match(written, match, number)) {
      // Only the table of numbers is searched for an unquoted value. A macro whose row sits among
      // the texts is reported as absent if the interface gives it a number.
      const StandardNumber* standard = StandardNumberOf(macro);
      EXPECT_NE(standard, nullptr) << macro << " is not in the table of the standard's values";
      if (standard) {
        // Takes whichever group took part in the match. For ((int)1000) group 1 holds "1000"; for
        // a bare 1 group 1 is unmatched and group 2 holds "1". The pattern guarantees digits, so
        // std::stoi can throw only for a number too large for int.
        EXPECT_EQ(std::stoi(match[match[1].matched ? 1 : 2].str()), standard->value) << macro;
      }
    } else {
      // An unreadable value is a failure and not a skip, or a define could escape the comparison
      // by its form alone. A value continued on the next line with a backslash, an expression or
      // another macro's name all end here.
      ADD_FAILURE() << macro << " has a value of no form the table knows: " << written;
    }
  }
  // Guards against an empty pass: if the pattern stopped matching the header's layout, the loop
  // would have nothing to check and would succeed. At least 121 defines must have been found.
  EXPECT_GT(defines.size(), 120u);
}

// Every name of the test host's table of property sets (and of its parameter types) is a value
// of the standard.
TEST(OfxStandardValues, EveryNameOfTheHostsTableIsAStandardValue) {
  // These are property strings, not macro names, so the search below goes by the value column and
  // the lookup functions above are of no use here.
  const std::vector<std::string> names = ofxhost::ListedNames();
  for (const std::string& name : names) {
    // Starts afresh for each name, so a hit for one name cannot carry over to the next.
    bool found = false;
    // Once found is true the || skips the remaining comparisons, though the loop still walks the
    // table. "OfxFieldNone" is accepted and "OfxImageFieldNone" is not, as the latter is in no
    // row's value.
    for (const StandardText& row : kStandardTexts) found = found || name == row.value;
    // Proves only that the spelling exists somewhere in the table, not that the property belongs
    // to the set the host lists it under. The thumbnail extension's row counts too, although its
    // value is not the standard's.
    EXPECT_TRUE(found) << name << " is not a value of the standard";
  }
  // The same guard as for the defines: a list that came back empty or much shortened would
  // otherwise pass without a check.
  EXPECT_GT(names.size(), 150u);
}

// The values that are not their macro's name: the compiled constants (not only the header's
// text) are the standard's, and the host's table spells them so.
TEST(OfxStandardValues, TheValuesThatAreNotTheirMacrosNameAreTheStandards) {
  // Each row gives the same macro twice, once expanded by the preprocessor and once quoted as a
  // name for the lookup. The two must agree, or the wrong standard value is compared.
  const struct {
    // What the plug-in's code really gets when it uses the macro, after any redefinition or
    // condition that a reading of the header's text would not show.
    const char* compiled;
    const char* macro;
  } cases[] = {
      {kOfxImageEffectPropSupportsMultipleClipDepths, "kOfxImageEffectPropSupportsMultipleClipDepths"},
      {kOfxImageEffectPropProjectPixelAspectRatio, "kOfxImageEffectPropProjectPixelAspectRatio"},
      {kOfxImageFieldNone, "kOfxImageFieldNone"},
      {kOfxImagePreMultiplied, "kOfxImagePreMultiplied"},
      {kOfxImageEffectPluginApi, "kOfxImageEffectPluginApi"},
  };
  // EXPECT_STREQ compares characters and copes with a null pointer, so a macro missing from the
  // table shows as a failure and not as a crash.
  for (const auto& c : cases) EXPECT_STREQ(c.compiled, StandardTextOf(c.macro)) << c.macro;
  // The accepted spellings are written out by hand and not through the macros, so a wrong macro
  // cannot make a wrong host table look right.
  EXPECT_TRUE(ofxhost::IsStandardProperty("OfxImageEffectPropMultipleClipDepths"));
  EXPECT_TRUE(ofxhost::IsStandardProperty("OfxImageEffectPropPixelAspectRatio"));
  // These are the macro names with only the "k" taken off, the likeliest misspelling. The host has
  // to refuse them, or a plug-in that used one would pass here and be refused by a host built on
  // the standard's library.
  EXPECT_FALSE(ofxhost::IsStandardProperty("OfxImageEffectPropSupportsMultipleClipDepths"));
  EXPECT_FALSE(ofxhost::IsStandardProperty("OfxImageEffectPropProjectPixelAspectRatio"));
}

}  // namespace
