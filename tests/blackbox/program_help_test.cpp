// A help request of every program a user is told about: the usage on standard output, status 0,
// nothing on standard error, and nothing read as a file name, written or started.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/ProgramPaths.h"
#include "common/TempDir.h"

namespace {

// Runs the program with the words in an empty folder, one of its output streams sent nowhere.
ChildResult RunKeeping(const TempDir& folder, const char* stream, const std::string& program,
                       const std::vector<std::string>& words) {
  const std::string nowhere = std::string(stream) == "stdout" ? "2>/dev/null" : ">/dev/null";
  std::vector<std::string> command = {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + nowhere, program};
  command.insert(command.end(), words.begin(), words.end());
  return RunProgram(folder.Path(), ProgramWords(command));
}

TEST(EncoderProgram, EveryProgramPrintsItsUsageOnAHelpRequestAndWritesNothing) {
  const struct {
    const char* program;
    std::vector<std::string> words;  // before the help request
    const char* usage;               // how the usage begins
  } cases[] = {
      {EncoderProgram(), {}, "Usage: encoder "},
      {ReceiverProgram(), {}, "usage: receiver "},
      {TestclipProgram(), {}, "usage: testclip "},
      {TestclipProgram(), {"clip"}, "usage: testclip "},
      {OfxhostProgram(), {}, "usage: ofxhost "},
      {OfxhostProgram(), {QuorvelPluginFolder(), "--frames", "5"}, "usage: ofxhost "},
      {QuorwriterProgram(), {}, "usage: quorwriter "},
      {QuorplugwriterProgram(), {}, "usage: quorplugwriter "},
      {LossyrelayProgram(), {}, "usage: lossyrelay "},
      {ProbesourceProgram(), {}, "usage: probesource "},
      {ZemlcodeProgram(), {}, "usage: zemlcode "},
      {BwserverProgram(), {}, "usage: bwserver "},
      {BwserverProgram(), {"--port", "2061"}, "usage: bwserver "},
  };
  for (const auto& c : cases) {
    for (const char* help : {"-h", "--help"}) {
      std::vector<std::string> words = c.words;
      words.push_back(help);
      std::string line = std::filesystem::path(c.program).filename();
      for (const std::string& word : words) line += " " + word;
      SCOPED_TRACE(line);
      TempDir folder;
      const ChildResult out = RunKeeping(folder, "stdout", c.program, words);
      EXPECT_TRUE(out.exited && out.status == 0) << out.status << "\n" << out.output;
      EXPECT_TRUE(out.output.starts_with(c.usage)) << out.output;
      EXPECT_TRUE(out.output.ends_with("\n")) << out.output;
      const ChildResult err = RunKeeping(folder, "stderr", c.program, words);
      EXPECT_TRUE(err.exited && err.status == 0) << err.output;
      EXPECT_EQ(err.output, "");
      EXPECT_TRUE(std::filesystem::is_empty(folder.Path()));
    }
  }
}

}  // namespace
