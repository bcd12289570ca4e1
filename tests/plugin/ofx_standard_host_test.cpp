// The effect under a host as strict as a real one: it uses only the standard's property names,
// in the right sets and of the right types, on a host of the current standard; on a host of the
// standard's first versions it still describes and renders (on the processor), and what it asked
// for there and was refused came with later versions. The strict host itself, and how it finds
// plug-ins in a plug-in folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "PluginHostFixture.h"
#include "PluginTestFrames.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"
#include "plugin/PluginLog.h"
#include "plugin/Quorvel.h"
#include "plugin/ofx/OfxSupport.h"
#include "tools/ofxhost/OfxStandardProperties.h"
#include "tools/ofxhost/OfxTestHost.h"

namespace {

using ofxhost::Host;
using ofxhost::HostEffect;
using ofxhost::HostVersion;
using ofxhost::PropSet;
using ofxhost::SetKind;

// The name in a refusal entry "set kind: name (why)".
std::string StandardHostRefusedName(const std::string& entry) {
  const size_t colon = entry.find(": ");
  const size_t paren = entry.rfind(" (");
  return entry.substr(colon + 2, paren - colon - 2);
}

// A session of every action this host sends: an instance (linked, its pacing thread started),
// parameter changes, identity questions and renders; the frames rendered must be packed.
class OfxStandardSession : public PluginHostTest {
 protected:
  void TearDown() override {
    if (host && effect) host->DestroyInstance(effect);
    PluginHostTest::TearDown();
  }
  void PlaySession(int frames) {
    ConnectLink(4);
    effect = host->CreateInstance(64, 32, 25);
    ASSERT_NE(effect, nullptr);
    ASSERT_TRUE(PluginPacingClock::WaitTicks(*factory, 1));
    QuorVideoPost post;
    QuorTakeVideoPost(encoder.Command(), &post);
    EXPECT_EQ(host->ParamChanged(effect, "enableSound", 0), kOfxStatOK);
    EXPECT_EQ(host->ParamChanged(effect, "enableTransport", 1), kOfxStatOK);
    for (int t = 0; t < frames; ++t) {
      EXPECT_EQ(host->IsIdentity(effect, t), kOfxStatReplyDefault);
      Host::RenderArgs args;
      args.time = t;
      ASSERT_EQ(host->Render(effect, args), kOfxStatOK);
    }
    EXPECT_EQ(host->OutstandingImages(), 0);
    const std::vector<quorplug::QuorPluginFactory::FrameHold> queue = factory->QueueSnapshot();
    ASSERT_EQ(queue.size(), size_t(frames));
    for (const quorplug::QuorPluginFactory::FrameHold& entry : queue) {
      ASSERT_NE(entry.frame, nullptr);
      EXPECT_EQ(entry.done, 1);
    }
  }
  HostEffect* effect = nullptr;
};

// The current standard: the whole session (and, where there is an OpenCL device, renders
// through the OpenCL path) refuses nothing the effect reads or writes.
TEST_F(OfxStandardSession, OnTheCurrentStandardTheEffectUsesOnlyItsNames) {
  PlaySession(2);
  PluginOpenClFolder();
  std::string why;
  if (host->UseOpenCL(&why)) {
    Host::RenderArgs args;
    args.time = 2;
    EXPECT_EQ(host->Render(effect, args), kOfxStatOK);
    EXPECT_EQ(host->OutstandingImages(), 0);
  }
  host->DestroyInstance(effect);
  effect = nullptr;
  EXPECT_EQ(host->RefusedProperties(), std::vector<std::string>{});
  // The standard's spelling of the grouping, and the extension's of the thumbnail flag.
  EXPECT_EQ(host->Descriptor().props.String("OfxImageEffectPluginPropGrouping"), "Kelvarion");
  EXPECT_EQ(host->Descriptor().props.String("OfxPropVersionLabel"), "Version 0.24.7");
  EXPECT_EQ(host->Descriptor().props.Int("OfxImageEffectPropMultipleClipDepths"), 0);
}

// What the host hands the effect is spelt as the standard spells it: the values of its clips'
// and images' enumerations and the project's pixel aspect ratio, under their standard names, with
// the project's size in canonical coordinates (a PAL project: 720 x 576 pictures, 768 x 576).
TEST_F(OfxStandardSession, TheHostHandsTheStandardsValues) {
  const double pal = 768.0 / 720;
  host->SetProjectPixelAspect(pal);
  effect = host->CreateInstance(720, 576, 25);
  ASSERT_NE(effect, nullptr);
  EXPECT_DOUBLE_EQ(effect->props.Double("OfxImageEffectPropPixelAspectRatio"), pal);
  EXPECT_DOUBLE_EQ(effect->props.Double("OfxImageEffectPropProjectSize", 0), 768.0);
  EXPECT_DOUBLE_EQ(effect->props.Double("OfxImageEffectPropProjectSize", 1), 576.0);
  ofxhost::HostClip& source = host->Clip(effect, "Source");
  EXPECT_EQ(source.props.String("OfxImageEffectPropPreMultiplication"), "OfxImageAlphaPremultiplied");
  EXPECT_DOUBLE_EQ(source.props.Double("OfxImagePropPixelAspectRatio"), pal);
  ofxhost::HostImage* image = host->FetchImage(&source, 0);
  EXPECT_EQ(image->props.String("OfxImagePropField"), "OfxFieldNone");
  EXPECT_EQ(image->props.String("OfxImageEffectPropPreMultiplication"), "OfxImageAlphaPremultiplied");
  EXPECT_DOUBLE_EQ(image->props.Double("OfxImagePropPixelAspectRatio"), pal);
  EXPECT_EQ(image->props.Int("OfxImagePropBounds", 2), 720);
  host->ReleaseImage(&image->props);
  EXPECT_EQ(host->RefusedProperties(), std::vector<std::string>{});
}

// A property the host refuses is logged with the call, the property's name and the action in
// progress: written in the effect's describe under a misspelt name, read in a render whose
// arguments lack it, written with a value of another type.
TEST_F(OfxStandardSession, ARefusedPropertyIsLoggedWithTheCallItsNameAndTheAction) {
  TempDir folder;
  const std::string log = folder.File("quorlog.txt");
  WriteWholeFile(log, "");
  quorplug::LogResetForTest(log.c_str());
  effect = host->CreateInstance(64, 32, 25);
  ASSERT_NE(effect, nullptr);
  PropSet wrongArgs(SetKind::kDescribeInContextArgs, HostVersion::kCurrent);
  EXPECT_EQ(host->Action(kOfxImageEffectActionRender, effect, &wrongArgs), kOfxStatErrUnknown);
  {
    const quorofx::ActionScope describing("describe");
    PropSet descriptor(SetKind::kEffectDescriptor, HostVersion::kCurrent);
    const quorofx::Props props(reinterpret_cast<OfxPropertySetHandle>(&descriptor));
    EXPECT_THROW(props.SetInt("OfxImageEffectPropSupportsMultipleClipDepths", 0), quorofx::OfxError);
    EXPECT_THROW(props.SetString(kOfxImageEffectPluginPropSingleInstance, "1"), quorofx::OfxError);
  }
  quorplug::LogResetForTest(nullptr);
  const std::string text = ReadWholeFile(log);
  for (const char* line :
       {"OFXS: EXCEPTION kOfxStatErrUnknown (propGetDouble OfxPropTime, render)\n",
        "OFXS: EXCEPTION kOfxStatErrUnknown (propSetInt OfxImageEffectPropSupportsMultipleClipDepths, describe)\n",
        "OFXS: EXCEPTION kOfxStatErrValue (propSetString OfxImageEffectPluginPropSingleInstance, describe)\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  }
}

class OfxOlderHostSession : public OfxStandardSession {
 public:
  OfxOlderHostSession() { hostVersion = HostVersion::kOlder; }
};

// A host of the standard's first versions: the effect describes itself without what came later
// (its version, description, GPU and spatial-awareness flags), renders and packs on the
// processor, and was refused nothing else.
TEST_F(OfxOlderHostSession, TheEffectDescribesAndRendersWithoutTheLaterProperties) {
  EXPECT_FALSE(host->Descriptor().props.Knows("OfxPropVersion"));
  EXPECT_EQ(host->Descriptor().props.String("OfxImageEffectPluginPropGrouping"), "Kelvarion");
  EXPECT_EQ(host->Descriptor().paramOrder.size(), 5u);
  PlaySession(2);
  std::string why;
  EXPECT_FALSE(host->UseOpenCL(&why));
  const std::vector<std::string> refused = host->RefusedProperties();
  EXPECT_NE(std::find(refused.begin(), refused.end(), "effect descriptor: OfxPropVersion (unknown)"), refused.end());
  for (const std::string& entry : refused) {
    EXPECT_TRUE(ofxhost::IsLaterProperty(StandardHostRefusedName(entry))) << entry;
    EXPECT_NE(entry.find("(unknown)"), std::string::npos) << entry;
  }
}

// Every property name the plug-in's interface declares (the section of OfxApi.h the effect and
// the host take their names from) is one of the standard's, thumbnail flag spelt as published.
TEST(OfxStandardNames, EveryPropertyNameThePluginDeclaresIsTheStandards) {
  const std::string header = ReadWholeFile(std::string(SourceFolder()) + "/plugin/ofx/OfxApi.h");
  const size_t begin = header.find("\n// Properties");
  const size_t end = header.find("\n// Property values.");
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  const std::string section = header.substr(begin, end - begin);
  const std::regex define(R"re(#define (k\w+) "([^"]*)")re");
  int names = 0;
  for (std::sregex_iterator it(section.begin(), section.end(), define), last; it != last; ++it) {
    EXPECT_TRUE(ofxhost::IsStandardProperty((*it)[2])) << (*it)[1] << " = " << (*it)[2];
    ++names;
  }
  EXPECT_GT(names, 50);
  EXPECT_STREQ(kOfxImageClipPropThumbnail, "kOfxImageClipPropThumbnail");
  EXPECT_STREQ(kOfxImageEffectPluginPropGrouping, "OfxImageEffectPluginPropGrouping");
}

// The host's sets hold exactly the standard's names of their kind: others are unknown, a value of
// another type or past a fixed dimension is refused; an older host lacks the later names.
TEST(OfxStandardNames, TheHostsSetsRefuseWhatTheStandardDoesNotHave) {
  Host host(nullptr);
  PropSet descriptor(SetKind::kEffectDescriptor, HostVersion::kCurrent);
  EXPECT_EQ(descriptor.SetString("OfxImageEffectPropGrouping", "x"), kOfxStatErrUnknown);
  EXPECT_EQ(descriptor.SetString("OfxImageEffectPluginPropGrouping", "x"), kOfxStatOK);
  EXPECT_EQ(descriptor.SetInt("OfxImageEffectPluginPropGrouping", 1), kOfxStatErrValue);
  EXPECT_EQ(descriptor.SetString("OfxImageEffectPropOpenCLRenderSupported", "true"), kOfxStatOK);
  EXPECT_EQ(descriptor.SetInt("OfxImageEffectPropProjectSize", 1), kOfxStatErrUnknown);  // an instance's
  // Spellings of their macros' names, not the standard's values.
  EXPECT_EQ(descriptor.SetInt("OfxImageEffectPropSupportsMultipleClipDepths", 0), kOfxStatErrUnknown);
  EXPECT_EQ(descriptor.SetInt("OfxImageEffectPropMultipleClipDepths", 0), kOfxStatOK);
  PropSet instance(SetKind::kEffectInstance, HostVersion::kCurrent);
  EXPECT_EQ(instance.SetDouble("OfxImageEffectPropProjectPixelAspectRatio", 1), kOfxStatErrUnknown);
  EXPECT_EQ(instance.SetDouble("OfxImageEffectPropPixelAspectRatio", 1), kOfxStatOK);
  PropSet older(SetKind::kEffectDescriptor, HostVersion::kOlder);
  EXPECT_EQ(older.SetInt("OfxPropVersion", 1), kOfxStatErrUnknown);
  EXPECT_EQ(older.SetString("OfxImageEffectPropOpenCLRenderSupported", "true"), kOfxStatErrUnknown);
  EXPECT_EQ(older.SetString("OfxImageEffectPluginPropGrouping", "x"), kOfxStatOK);
  PropSet clip(SetKind::kClipInstance, HostVersion::kCurrent);
  EXPECT_EQ(clip.SetInt("OfxImageClipPropConnected", 1, 1), kOfxStatErrBadIndex);
  EXPECT_EQ(clip.SetInt("kOfxImageClipPropThumbnail", 1), kOfxStatOK);
  EXPECT_EQ(clip.SetInt("OfxImageClipPropThumbnail", 1), kOfxStatErrUnknown);
  EXPECT_EQ(clip.Int("OfxImageClipPropConnected"), 0);  // present before any write, at its default
  EXPECT_EQ(host.RefusedProperties(),
            (std::vector<std::string>{"effect descriptor: OfxImageEffectPropGrouping (unknown)",
                                      "effect descriptor: OfxImageEffectPluginPropGrouping (type)",
                                      "effect descriptor: OfxImageEffectPropProjectSize (unknown)",
                                      "effect descriptor: OfxImageEffectPropSupportsMultipleClipDepths (unknown)",
                                      "effect instance: OfxImageEffectPropProjectPixelAspectRatio (unknown)",
                                      "effect descriptor: OfxPropVersion (unknown)",
                                      "effect descriptor: OfxImageEffectPropOpenCLRenderSupported (unknown)",
                                      "clip instance: OfxImageClipPropThumbnail (unknown)"}));
}

// An optional write that the host refuses as unknown is left out and logged once; a refusal for
// another reason still fails the action.
TEST(OfxStandardNames, AnOptionalPropertyTheHostLacksIsLoggedOnceAndLeftOut) {
  TempDir folder;
  const std::string log = folder.File("quorlog.txt");
  WriteWholeFile(log, "");
  quorplug::LogResetForTest(log.c_str());
  {
    // The linked plug-in takes this host's suites, as the effect does when a host sets itself.
    Host host(OfxGetPlugin(0));
    PropSet image(SetKind::kImage, HostVersion::kCurrent);
    const quorofx::Props props(reinterpret_cast<OfxPropertySetHandle>(&image));
    EXPECT_FALSE(props.SetOptionalInt("OfxImagePropOptionalOnlyInThisTest", 1));
    EXPECT_FALSE(props.SetOptionalInt("OfxImagePropOptionalOnlyInThisTest", 2));
    EXPECT_TRUE(props.SetOptionalInt(kOfxImagePropRowBytes, 64));
    EXPECT_EQ(image.Int(kOfxImagePropRowBytes), 64);
    EXPECT_THROW(props.SetOptionalString(kOfxImagePropRowBytes, "64"), quorofx::OfxError);
  }
  quorplug::LogResetForTest(nullptr);
  const std::string text = ReadWholeFile(log);
  const std::string line = "Host lacks property OfxImagePropOptionalOnlyInThisTest, left out";
  ASSERT_NE(text.find(line), std::string::npos) << text;
  EXPECT_EQ(text.find(line), text.rfind(line)) << text;
}

// A plug-in folder is searched as hosts search theirs: bundles in it and in its plain subfolders
// (never inside a bundle), each holding Contents/Linux-x86-64/NAME.ofx, in name order.
TEST(OfxStandardNames, PluginFoldersAreSearchedForBundles) {
  TempDir folder;
  const auto bundle = [&folder](const std::string& where, const std::string& name, bool binary) {
    const std::string contents = folder.File(where + name + ".ofx.bundle/Contents/Linux-x86-64");
    EXPECT_EQ(system(("mkdir -p '" + contents + "'").c_str()), 0);
    if (binary) WriteWholeFile(contents + "/" + name + ".ofx", "");
    return contents + "/" + name + ".ofx";
  };
  const std::string b = bundle("", "B", true);
  const std::string a = bundle("", "A", true);
  const std::string nested = bundle("vendor/", "C", true);
  bundle("", "Empty", false);
  bundle("A.ofx.bundle/Contents/", "Inner", true);
  WriteWholeFile(folder.File("D.ofx.bundle"), "");  // a file, not a bundle
  EXPECT_EQ(ofxhost::FindPluginBinaries(folder.Path()), (std::vector<std::string>{a, b, nested}));
  EXPECT_EQ(ofxhost::FindPluginBinaries(folder.File("none")), std::vector<std::string>{});
  // The build's plug-in folder holds the module in its bundle, and nothing else.
  EXPECT_EQ(ofxhost::FindPluginBinaries(QuorvelPluginFolder()), std::vector<std::string>{QuorvelPluginModule()});
  const std::string plist = ReadWholeFile(std::string(QuorvelPluginFolder()) + "/QuorvelPlugin.ofx.bundle/Contents/Info.plist");
  EXPECT_NE(plist.find("<string>QuorvelPlugin.ofx</string>"), std::string::npos) << plist;
}

}  // namespace
