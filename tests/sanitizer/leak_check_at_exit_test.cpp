// The leak check that ends every AddressSanitizer program: it must come through threads still
// alive at exit that hold dynamic thread-local blocks of a loaded library (an OpenCL driver's),
// wherever the allocator happened to put those blocks.
#include <gtest/gtest.h>

#include <string>

#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"

namespace {

TEST(LeakCheckAtExit, LiveThreadsWithDynamicThreadLocalsPassIt) {
#if !defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "not an AddressSanitizer build: no leak check at exit";
#endif
  TempDir folder;
  const ChildResult result =
      RunProgram(folder.Path(), ProgramWords{ThreadLocalsAtExitProgram(), ThreadLocalModule()});
  ASSERT_TRUE(result.exited) << result.output;
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("512 threads hold the module's thread-local block"), std::string::npos)
      << result.output;
  EXPECT_EQ(result.output.find("Sanitizer"), std::string::npos) << result.output;
}

}  // namespace
