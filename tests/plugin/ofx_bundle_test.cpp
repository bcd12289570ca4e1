// The plug-in as it is shipped: the bundle that installing puts into the plug-in folder hosts
// search, and a module (and test host) that load where the machine has no OpenCL loader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/SharedLibraryFile.h"
#include "common/TempDir.h"

namespace {

// The libraries an ELF file names as needed (readelf -d), one per line; empty when readelf is
// missing or the file is not one.
std::string BundleNeededLibraries(const std::string& file) {
  const ChildResult run = RunProgram("/", ProgramWords({"/usr/bin/env", "readelf", "-d", file}));
  std::string needed;
  size_t at = 0;
  while ((at = run.output.find("(NEEDED)", at)) != std::string::npos) {
    const size_t open = run.output.find('[', at);
    const size_t close = run.output.find(']', open);
    if (open == std::string::npos || close == std::string::npos) break;
    needed += run.output.substr(open + 1, close - open - 1) + "\n";
    at = close;
  }
  return needed;
}

// Neither the module nor the test host names the OpenCL loader: both open it at run time. With
// the loader hidden (an empty file bound over it in a private mount namespace) the host finds the
// module in its plug-in folder, which describes itself without offering OpenCL rendering, and
// plays frames through it on the processor; only OpenCL rendering is refused.
TEST(OfxBundle, TheModuleLoadsAndRendersWhereThereIsNoOpenCLLoader) {
  const std::string moduleNeeds = BundleNeededLibraries(QuorvelPluginModule());
  if (moduleNeeds.empty()) GTEST_SKIP() << "no readelf";
  EXPECT_EQ(moduleNeeds.find("libOpenCL"), std::string::npos) << moduleNeeds;
  const std::string hostNeeds = BundleNeededLibraries(OfxhostProgram());
  EXPECT_EQ(hostNeeds.find("libOpenCL"), std::string::npos) << hostNeeds;

  const std::string loader = SharedLibraryFile("libOpenCL.so.1");
  if (loader.empty()) GTEST_SKIP() << "no OpenCL loader on this machine to hide";
  TempDir folder;
  ASSERT_TRUE(WriteWholeFile(folder.File("empty"), ""));
  const auto hidden = [&](std::vector<std::string> more) {
    std::vector<std::string> words = {PrivateLaunchProgram(), "--bind", folder.File("empty"), loader, "--",
                                      "/usr/bin/env", "PULSE_SERVER=unix:" + folder.File("none"),
                                      "HOME=" + folder.Path(), OfxhostProgram(), QuorvelPluginFolder()};
    words.insert(words.end(), more.begin(), more.end());
    return RunProgram(folder.Path(), ProgramWords(words));
  };
  const ChildResult opencl = hidden({"--opencl", "--size", "64x32", "--frames", "1"});
  if (opencl.exited && opencl.status == 125) GTEST_SKIP() << "no private mount namespace: " << opencl.output;
  EXPECT_TRUE(opencl.exited && opencl.status == 1) << opencl.output;
  EXPECT_NE(opencl.output.find("libOpenCL.so.1 not loaded"), std::string::npos) << opencl.output;

  const ChildResult described = hidden({"--describe"});
  EXPECT_TRUE(described.exited && described.status == 0) << described.output;
  EXPECT_NE(described.output.find("OfxImageEffectPluginPropGrouping = \"Kelvarion\""), std::string::npos)
      << described.output;
  EXPECT_EQ(described.output.find("OfxImageEffectPropOpenCLRenderSupported"), std::string::npos) << described.output;
  EXPECT_EQ(described.output.find("REFUSED"), std::string::npos) << described.output;

  const ChildResult played = hidden({"--size", "64x32", "--frames", "5"});
  EXPECT_TRUE(played.exited && played.status == 0) << played.output;
  EXPECT_NE(played.output.find("PLAYED 5 in "), std::string::npos) << played.output;
}

// Installing the plug-in's component puts the bundle (the module and Contents/Info.plist) into the
// configured plug-in folder, where a host finds and loads it. The install runs below DESTDIR, and
// through the plug-in folder's own install script: cmake --install would also write its list of
// installed files into the build folder.
TEST(OfxBundle, InstallPutsTheBundleWhereHostsLook) {
  TempDir folder;
  const ChildResult installed = RunProgram(
      folder.Path(), ProgramWords({"/usr/bin/env", "DESTDIR=" + folder.File("root"), CmakeProgram(),
                                   "-DCOMPONENT=QuorvelPlugin", "-P",
                                   std::string(BuildFolder()) + "/plugin/cmake_install.cmake"}));
  ASSERT_TRUE(installed.exited && installed.status == 0) << installed.output;
  const std::string plugins = folder.File("root") + OfxInstallFolder();
  const std::string bundle = plugins + "/QuorvelPlugin.ofx.bundle/Contents";
  EXPECT_NE(ReadWholeFile(bundle + "/Info.plist").find("<key>CFBundleExecutable</key>"), std::string::npos);
  EXPECT_FALSE(ReadWholeFile(bundle + "/Linux-x86-64/QuorvelPlugin.ofx").empty());
  const ChildResult described = RunProgram(
      folder.Path(), ProgramWords({"/usr/bin/env", "PULSE_SERVER=unix:" + folder.File("none"), "HOME=" + folder.Path(),
                                   OfxhostProgram(), plugins, "--describe"}));
  EXPECT_TRUE(described.exited && described.status == 0) << described.output;
  EXPECT_NE(described.output.find("module " + bundle + "/Linux-x86-64/QuorvelPlugin.ofx\n"), std::string::npos)
      << described.output;
}

}  // namespace
