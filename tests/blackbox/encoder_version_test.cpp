/*
 * Runs the encoder with "-v" in a fresh temporary directory, then checks its exit, its output and
 * the directory.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"

namespace {

TEST(EncoderProgram, VersionOptionPrintsTheBuildAndCreatesNoFile) {
  TempDir dir;
  const ChildResult result = RunProgram(dir.Path(), {EncoderProgram(), "-v"});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  // The whole output is compared, so one extra line fails.
  EXPECT_EQ(result.output, "DaderIrezevu64r.5.102.51.D07\n");
  EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
}

}  // namespace
