/*
 * Runs RunEncoder with a recording set of steps in place of the real ones and checks which steps
 * it takes, in which order and with what arguments. Each step adds a line to a journal, and a log
 * observer adds the program's own MAIN lines between them, so both share one sequence. Tests put
 * keys into the settings store, call Run with a command line and then compare the journal as a
 * whole or in part. A few outcomes lie outside the journal: the exit status, the printed usage or
 * version, and a global option value.
 */
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "capture/CapturePipeline.h"
#include "control/AppState.h"
#include "control/Application.h"
#include "control/ProgramSteps.h"
#include "framework/ArgList.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

// The log observer is a plain function and cannot carry an object, so it finds the journal here.
// Null while no RecordingSteps exists.
std::vector<std::string>* g_journal = nullptr;

// The program's own log lines go into the journal between the steps; a number becomes '#'.
void JournalMainLines(int, const char* tag, const char* text) {
  // Lines logged under other tags are dropped, so the expected journals hold only the program's
  // own messages.
  if (!g_journal || std::string(tag) != "MAIN") return;
  // The prefix keeps log lines apart from steps, and it also means line.back() below never meets
  // an empty string.
  std::string line = "log ";
  for (const char* c = text; *c; ++c) {
    // The cast is needed because isdigit is undefined for negative char values other than EOF.
    const bool digit = isdigit(static_cast<unsigned char>(*c)) != 0;
    if (!digit) {
      // A run of digits gives one '#', so "PID 4711" and "PID 52" both become "PID #" and the
      // expected text does not depend on the process id.
      line += *c;
    } else if (line.back() != '#') {
      line += '#';
    }
  }
  g_journal->push_back(line);
}

// Records each step with what it was given and what the program state was at that moment.
class RecordingSteps : public ProgramSteps {
 public:
  RecordingSteps() {
    // The journal is set before the observer, so the first line observed already has a place to
    // go.
    g_journal = &journal;
    LogSetObserver(JournalMainLines);
  }
  ~RecordingSteps() override {
    // The observer goes first, then the pointer; the journal itself is destroyed after this body,
    // so no log line can reach it once it is gone.
    LogSetObserver(nullptr);
    g_journal = nullptr;
  }

  void PrintBanner() override { Note("PrintBanner"); }
  void InstallExitHooks() override { Note("InstallExitHooks"); }
  void InstallSignalHandlers() override { Note("InstallSignalHandlers"); }
  void InitMainLock() override { Note("InitMainLock"); }
  void OpenLogFile(const char* path) override { Note(std::string("OpenLogFile ") + path); }
  bool OpenProfile(const char* folder, const char* file, bool layout) override {
    // A null folder is written as "-", which tells a path given with -xml from the system folder.
    // " layout" is added only when the flag is set.
    Note(std::string("OpenProfile ") + (folder ? folder : "-") + " " + file + (layout ? " layout" : ""));
    // Answering false lets a test play a settings path that cannot be used.
    return profileOpens;
  }
  void ModulesInit(CArgList&) override { Note("ModulesInit"); }
  void OpenEncoderLog() override { Note("OpenEncoderLog"); }
  void SelectCodecLibrary() override { Note("SelectCodecLibrary"); }
  void DetectCpuAndSelectKernels() override { Note("DetectCpuAndSelectKernels"); }
  void InitLeds() override { Note("InitLeds"); }
  int ApplyCommandLine(const CArgList&) override {
    Note("ApplyCommandLine");
    // This number must come back as the argument of RunMainLoop, which shows that the limit is
    // passed on unchanged.
    return passLimit;
  }
  void SetStreamId(uint8_t id) override { Note("SetStreamId " + std::to_string(id)); }
  void NetLayerInit() override {
    char network[8];
    // The default "absent" would appear in the journal if the key were not in the profile by this
    // step.
    g_ProfSect.GetString("Network", network, "absent", sizeof(network));
    // EnableReboot is noted here to show that the stored setting has reached the global before the
    // network layer starts.
    Note("NetLayerInit EnableReboot=" + std::to_string(EnableReboot) + " Network=" + network);
  }
  void CaptureSystemInit() override { Note("CaptureSystemInit"); }
  void EncoderInit() override { Note("EncoderInit"); }
  void InitFrontPanel() override { Note("InitFrontPanel"); }
  void ModulesStart() override { Note("ModulesStart"); }
  void RestartVideoEncoder(int startMode) override {
    // The two flags are read at the moment of the call, so the journal proves they were set before
    // the chain is built and not after.
    Note("RestartVideoEncoder " + std::to_string(startMode) + " send=" + std::to_string(EnableNetworkSend.load()) +
         " offline=" + std::to_string(Offline.load()));
  }
  void RunMainLoop(int limit) override { Note("RunMainLoop " + std::to_string(limit)); }
  void ModulesStop() override { Note("ModulesStop"); }
  void StopEncoder() override { Note("StopEncoder"); }
  void NetLayerClose() override { Note("NetLayerClose"); }
  void CaptureShutdown() override { Note("CaptureShutdown"); }
  void CloseTimingFile() override { Note("CloseTimingFile"); }
  void SwitchLedOff() override { Note("SwitchLedOff"); }
  void CloseFrontPanel() override { Note("CloseFrontPanel"); }
  void EncoderExit() override { Note("EncoderExit"); }
  void ModulesClose() override { Note("ModulesClose"); }
  void ProfileClose() override { Note("ProfileClose"); }

  // Answers given to the program; a test changes them before Run.
  int passLimit = 3;
  bool profileOpens = true;
  std::vector<std::string> journal;

 private:
  void Note(const std::string& step) { journal.push_back(step); }
};

class ProgramStepsTest : public ControlTest {
 protected:
  void SetUp() override {
    ControlTest::SetUp();
    // This global outlives a test, so a value left by an earlier command line is cleared.
    g_AudioVideoCheck.store(0);
  }

  // The words are taken by value because argv points into their own storage and needs writable
  // characters; they live until RunEncoder has returned.
  int Run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    // argv ends with a null pointer as main's does, and the count passed on leaves it out.
    argv.push_back(nullptr);
    return RunEncoder(int(words.size()), argv.data(), steps_);
  }

  // Whether the entries occur in the journal in this order (others may come between).
  bool InOrder(const std::vector<std::string>& entries) {
    // The position only moves forward. With the journal A, B, C, the entries A, C match: A leaves
    // it at 1, B is skipped and C is found. C, A fails, since nothing is left after C.
    size_t at = 0;
    for (const std::string& entry : entries) {
      while (at < steps_.journal.size() && steps_.journal[at] != entry) ++at;
      if (at == steps_.journal.size()) return false;
      // Steps past the match, so an entry listed twice needs two occurrences.
      ++at;
    }
    return true;
  }

  // The journal as text, one entry per line, for the failure messages.
  std::string Journal() {
    std::string text;
    for (const std::string& entry : steps_.journal) text += entry + "\n";
    return text;
  }

  RecordingSteps steps_;
};

TEST_F(ProgramStepsTest, StartUpAndShutDownRunEveryStepInTheirOrder) {
  // A value that must show up again in the NetLayerInit entry below.
  store_.SetString("KV_HD_ENCODER", "EnableReboot", "0");
  // The 3 in "RunMainLoop 3" comes from passLimit, not from the -ttl value given here.
  EXPECT_EQ(Run({"/opt/encoder", "-xml", "settings.xml", "-logfile", "log.txt", "-ttl", "3"}), 0);
  const std::vector<std::string> expected = {
      "PrintBanner",
      "InstallExitHooks",
      "InstallSignalHandlers",
      "InitMainLock",
      "OpenLogFile log.txt",
      "log Initializing Application...",
      "OpenProfile - settings.xml",
      "ModulesInit",
      "OpenEncoderLog",
      "SelectCodecLibrary",
      "DetectCpuAndSelectKernels",
      "InitLeds",
      "log System    PID #",
      "ApplyCommandLine",
      "SetStreamId 0",
      "NetLayerInit EnableReboot=0 Network=0",
      "CaptureSystemInit",
      "EncoderInit",
      "InitFrontPanel",
      "ModulesStart",
      "log Starting Encoder",
      "RestartVideoEncoder 1 send=1 offline=0",
      "RunMainLoop 3",
      "ModulesStop",
      "log Encoder close and finalization",
      "StopEncoder",
      "NetLayerClose",
      "CaptureShutdown",
      "CloseTimingFile",
      "SwitchLedOff",
      "CloseFrontPanel",
      "EncoderExit",
      "ModulesClose",
      "ProfileClose",
  };
  // Whole journals are compared, so a step that is added, dropped or moved fails the test.
  EXPECT_EQ(steps_.journal, expected) << Journal();
}

// How the command line and the settings steer the steps that depend on them.
TEST_F(ProgramStepsTest, OptionsAndKeysChooseTheFilesAndTheStartMode) {
  // The space in the folder name shows that the expanded path stays one word.
  setenv("PROGRAM_STEPS_TEST_DIR", "/tmp/settings here", 1);
  struct Case {
    const char* name;
    std::vector<std::string> words;
    // Keys and values put into the KV_HD_ENCODER section before the run.
    std::vector<std::pair<const char*, const char*>> keys;
    std::vector<std::string> inOrder;
    // Texts that may not occur anywhere inside an entry; "OpenLogFile " therefore rules out a log
    // file of any name.
    std::vector<std::string> absent;
  };
  // The order tells the two log file sources apart. The option is known from the command line, so
  // its file opens before the first log line; the key can be read only after the profile is open.
  // With both given, the option wins and the key's file is not opened.
  const Case cases[] = {
      {"-v with another word starts normally",
       {"encoder", "-v", "-xml", "s.xml"},
       {},
       {"PrintBanner", "OpenProfile - s.xml", "ProfileClose"},
       {}},
      {"-logfile as the last word opens logfile.txt",
       {"encoder", "-xml", "s.xml", "-logfile"},
       {{"LogFile", "from-key.txt"}},
       {"OpenLogFile logfile.txt", "log Initializing Application...", "OpenProfile - s.xml", "ModulesInit"},
       {"OpenLogFile from-key.txt"}},
      {"the LogFile key without the option, after the profile",
       {"encoder", "-xml", "s.xml"},
       {{"LogFile", "from-key.txt"}},
       {"log Initializing Application...", "OpenProfile - s.xml", "OpenLogFile from-key.txt", "ModulesInit"},
       {}},
      {"an empty LogFile key opens none", {"encoder", "-xml", "s.xml"}, {{"LogFile", ""}}, {"ModulesInit"}, {"OpenLogFile "}},
      {"-xml expands a variable",
       {"encoder", "-xml", "$PROGRAM_STEPS_TEST_DIR/s.xml"},
       {},
       {"OpenProfile - /tmp/settings here/s.xml"},
       {}},
      {"-xml without a value", {"./encoder", "-xml"}, {}, {"OpenProfile - settings.xml layout"}, {}},
      {"no -xml: the system's settings", {"encoder", "-ttl", "1"}, {}, {"OpenProfile /var/lib/velmor/ settings.xml"}, {}},
      {"EnableAutoStart 0 builds the chain offline",
       {"encoder", "-xml", "s.xml"},
       {{"EnableAutoStart", "0"}},
       {"log Starting Encoder", "RestartVideoEncoder 0 send=0 offline=1", "RunMainLoop 3"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    steps_.journal.clear();
    // Keys of the previous case would otherwise steer this one.
    store_.Clear();
    for (const auto& [key, value] : c.keys) store_.SetString("KV_HD_ENCODER", key, value);
    EXPECT_EQ(Run(c.words), 0);
    EXPECT_TRUE(InOrder(c.inOrder)) << Journal();
    for (const std::string& entry : c.absent) {
      for (const std::string& step : steps_.journal) EXPECT_EQ(step.find(entry), std::string::npos) << Journal();
    }
  }
  unsetenv("PROGRAM_STEPS_TEST_DIR");
}

// A command line the program does not take ends it before its first step, with exit status 2 and
// the usage on standard error; a help request prints the usage on standard output and ends it
// with 0.
TEST_F(ProgramStepsTest, ACommandLineItDoesNotTakeOrAHelpRequestRunsNoStep) {
  struct Case {
    std::vector<std::string> words;
    int status;
    const char* message;  // the line before the usage; "" for a help request
  };
  // A word that begins with '-' is not taken as a value, so "-dip -port 5" lacks its address. A
  // help request counts wherever it stands among the options.
  const Case cases[] = {
      {{"encoder", "-h"}, 0, ""},
      {{"encoder", "--help"}, 0, ""},
      {{"encoder", "-xml", "s.xml", "--help", "-ttl", "3"}, 0, ""},
      {{"encoder", "--frobnicate", "7"}, 2, "encoder: unknown option --frobnicate"},
      {{"encoder", "-xml", "s.xml", "-ttl"}, 2, "encoder: option -ttl needs its value N"},
      {{"encoder", "-dip", "-port", "5"}, 2, "encoder: option -dip needs its value ADDRESS"},
      {{"encoder", "notes.txt"}, 2, "encoder: unexpected word \"notes.txt\" (options begin with '-')"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words.back());
    steps_.journal.clear();
    // Both streams are captured, since the test also checks that the one not meant for the usage
    // stays empty.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(Run(c.words), c.status);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(steps_.journal.empty()) << Journal();
    // Help goes to standard output with status 0, a refused command line to standard error with
    // status 2.
    const std::string& usage = c.status == 0 ? out : err;
    // Only the first line is compared: the usage heading for help, the complaint for an error.
    EXPECT_EQ(usage.substr(0, usage.find('\n')), c.status == 0 ? "Usage: encoder [OPTION]..." : c.message);
    EXPECT_NE(usage.find("\n  -ttl N "), std::string::npos) << usage;
    EXPECT_EQ((c.status == 0 ? err : out), "");
  }
}

TEST_F(ProgramStepsTest, ASettingsPathThatNamesNoSettingsFileEndsTheStartAtTheProfile) {
  // Must be set before Run, because OpenProfile returns it during the start.
  steps_.profileOpens = false;
  // The status is 1, apart from the 2 of a refused command line. The journal ends at the profile:
  // neither later start steps nor shutdown steps run.
  EXPECT_EQ(Run({"encoder", "-xml", "notes.txt", "-logfile", "log.txt", "-ttl", "3"}), 1);
  const std::vector<std::string> expected = {
      "PrintBanner",
      "InstallExitHooks",
      "InstallSignalHandlers",
      "InitMainLock",
      "OpenLogFile log.txt",
      "log Initializing Application...",
      "OpenProfile - notes.txt",
      "log The settings path names no settings file: not started",
  };
  EXPECT_EQ(steps_.journal, expected) << Journal();
}

TEST_F(ProgramStepsTest, VersionAloneRunsNoStep) {
  testing::internal::CaptureStdout();
  // The version is printed only when -v is the sole option; together with other words the program
  // starts as usual.
  EXPECT_EQ(Run({"encoder", "-v"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "DaderIrezevu64r.5.102.51.D07\n");
  EXPECT_TRUE(steps_.journal.empty()) << Journal();
}

TEST_F(ProgramStepsTest, AudioVideoCheckOptionIsStoredBeforeTheModules) {
  struct Case {
    std::vector<std::string> words;
    int expected;
  };
  // A number is stored as given, the option as last word without a number stores -1, and without
  // the option the 0 set before the run stays.
  for (const Case& c : {Case{{"encoder", "-xml", "s.xml", "-avcheck", "5"}, 5},
                        Case{{"encoder", "-xml", "s.xml", "-avcheck"}, -1}, Case{{"encoder", "-xml", "s.xml"}, 0}}) {
    // Reset for each case, or the last one would still see the -1 of the case before it.
    g_AudioVideoCheck.store(0);
    Run(c.words);
    EXPECT_EQ(g_AudioVideoCheck.load(), c.expected) << c.words.back();
  }
}

}  // namespace
