#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/ArgList.h"
#include "framework/Modules.h"
#include "framework/xml/Profile.h"
#include "module_test_support.h"

namespace {

using Modules::ModuleRegistry;

// Every life-cycle call of every module, as "<call> <module>".
using Journal = std::vector<std::string>;

class RecordingModule : public Modules::CModule {
 public:
  RecordingModule(ModuleRegistry& registry, std::string name, bool early, Journal& journal,
                  int rank = Modules::kRankUnranked)
      : CModule(early, rank, &registry), name_(std::move(name)), journal_(journal) {}

  const char* GetName() override { return name_.c_str(); }
  int ModuleCreate(CProfSect* pSect, CArgList* pLine) override {
    section = pSect;
    line = pLine;
    return Record("ModuleCreate", createResult);
  }
  int ModuleInit() override { return Record("ModuleInit", initResult); }
  int ModuleStart() override { return Record("ModuleStart", startResult); }
  void ModuleRestart() override { Record("ModuleRestart", 0); }
  void ModuleStopEvent() override { Record("ModuleStopEvent", 0); }
  void ModuleStopWait() override { Record("ModuleStopWait", 0); }
  void ModuleClose() override { Record("ModuleClose", 0); }
  void ModuleDestroy() override { Record("ModuleDestroy", 0); }

  int createResult = 0;
  int initResult = 0;
  int startResult = 0;
  CProfSect* section = nullptr;
  CArgList* line = nullptr;

 private:
  int Record(const char* call, int result) {
    journal_.push_back(std::string(call) + " " + name_);
    return result;
  }

  std::string name_;
  Journal& journal_;
};

// The registry's log line for a journal entry.
std::string WalkLine(const std::string& entry) {
  const size_t space = entry.find(' ');
  const std::string call = entry.substr(0, space);
  const std::string arguments = call == "ModuleCreate" ? "(pSect, pLine)" : "()";
  return "3 MODL: Exec " + call + arguments + " for " + entry.substr(space + 1);
}

std::vector<std::string> WalkLines(const Journal& journal) {
  std::vector<std::string> lines;
  for (const std::string& entry : journal) lines.push_back(WalkLine(entry));
  return lines;
}

// Two early and two late modules, registered late, early, late, early.
class ModuleWalks : public ::testing::Test {
 protected:
  ModuleWalks()
      : late1(registry, "L1", false, journal),
        early1(registry, "E1", true, journal),
        late2(registry, "L2", false, journal),
        early2(registry, "E2", true, journal) {}

  ModuleRegistry registry;
  Journal journal;
  RecordingModule late1;
  RecordingModule early1;
  RecordingModule late2;
  RecordingModule early2;
  MemoryProfile profile;
  CProfSect section{&profile};
  CArgList line;
};

struct WalkCase {
  const char* name;
  std::function<int(ModuleRegistry&, CProfSect*, CArgList*)> walk;
  int expectedResult;
  Journal expectedCalls;
};

TEST_F(ModuleWalks, EveryWalkMakesItsCallsInListOrderAndLogsEachBeforeIt) {
  const std::vector<WalkCase> cases = {
      {"init",
       [](ModuleRegistry& r, CProfSect* s, CArgList* l) { return r.Init(s, l); },
       10,
       {"ModuleCreate E1", "ModuleCreate E2", "ModuleInit E1", "ModuleInit E2", "ModuleStart E1", "ModuleStart E2",
        "ModuleCreate L1", "ModuleCreate L2", "ModuleInit L1", "ModuleInit L2"}},
      {"start", [](ModuleRegistry& r, CProfSect*, CArgList*) { return r.Start(); }, 2,
       {"ModuleStart L1", "ModuleStart L2"}},
      {"restart",
       [](ModuleRegistry& r, CProfSect*, CArgList*) {
         r.Restart();
         return 0;
       },
       0,
       {"ModuleRestart L1", "ModuleRestart L2", "ModuleRestart L1", "ModuleRestart L2"}},
      {"stop",
       [](ModuleRegistry& r, CProfSect*, CArgList*) {
         r.Stop();
         return 0;
       },
       0,
       {"ModuleStopEvent L1", "ModuleStopEvent L2", "ModuleStopWait L1", "ModuleStopWait L2"}},
  };
  for (const WalkCase& walkCase : cases) {
    SCOPED_TRACE(walkCase.name);
    journal.clear();
    LogCapture log;
    EXPECT_EQ(walkCase.walk(registry, &section, &line), walkCase.expectedResult);
    EXPECT_EQ(journal, walkCase.expectedCalls);
    EXPECT_EQ(RegistryLogLines(log), WalkLines(walkCase.expectedCalls));
  }
}

TEST_F(ModuleWalks, CloseEndsLateModulesThenStopsAndEndsEarlyOnes) {
  LogCapture log;
  registry.Close();
  const Journal expected = {"ModuleClose L1",     "ModuleClose L2",     "ModuleDestroy L1",   "ModuleDestroy L2",
                            "ModuleStopEvent E1", "ModuleStopEvent E2", "ModuleStopWait E1",  "ModuleStopWait E2",
                            "ModuleClose E1",     "ModuleClose E2",     "ModuleDestroy E1",   "ModuleDestroy E2"};
  EXPECT_EQ(journal, expected);
  std::vector<std::string> lines = {"6 MODL: Close Modules"};
  for (const std::string& walkLine : WalkLines(expected)) lines.push_back(walkLine);
  lines.push_back("6 MODL: Modules Closed");
  EXPECT_EQ(RegistryLogLines(log), lines);
}

TEST_F(ModuleWalks, InitHandsEveryModuleTheSectionAndCommandLine) {
  registry.Init(&section, &line);
  for (RecordingModule* module : {&early1, &early2, &late1, &late2}) {
    EXPECT_EQ(module->section, &section);
    EXPECT_EQ(module->line, &line);
  }
}

TEST_F(ModuleWalks, FailedCallsAreCountedButNeverStopAWalk) {
  early1.createResult = 1;
  late2.initResult = -3;
  late1.startResult = 2;
  EXPECT_EQ(registry.Init(&section, &line), 8);
  EXPECT_EQ(journal[2], "ModuleInit E1");
  EXPECT_EQ(journal[4], "ModuleStart E1");
  EXPECT_EQ(journal.size(), 10u);
  EXPECT_EQ(registry.Start(), 1);
}

TEST(ModuleRegistry, ListsFollowTheProgramsRankNotTheConstructionOrder) {
  ModuleRegistry registry;
  Journal journal;
  using namespace Modules;
  const struct {
    const char* name;
    bool early;
    int rank;
  } built[] = {
      {"TimeSync", false, kRankTimeSync},       {"LateTest1", false, kRankUnranked}, {"Preview", false, kRankPreview},
      {"SystemTimer", true, kRankSystemTimer},  {"FileOverlay", false, kRankFileOverlay},
      {"EarlyTest1", true, kRankUnranked},      {"CpuControl", true, kRankCpuControl},
      {"LateTest2", false, kRankUnranked},      {"PhpLcd", false, kRankPhpLcd},
      {"SmpUtils", true, kRankSmpUtils},        {"EarlyTest2", true, kRankUnranked},
  };
  std::vector<std::unique_ptr<RecordingModule>> modules;
  for (const auto& module : built) {
    modules.push_back(std::make_unique<RecordingModule>(registry, module.name, module.early, journal, module.rank));
  }
  EXPECT_EQ(ModuleNames(registry.Early()),
            (std::vector<std::string>{"SmpUtils", "CpuControl", "SystemTimer", "EarlyTest1", "EarlyTest2"}));
  EXPECT_EQ(ModuleNames(registry.Late()), (std::vector<std::string>{"Preview", "PhpLcd", "FileOverlay", "TimeSync",
                                                               "LateTest1", "LateTest2"}));
}

TEST(ModuleRegistry, DestroyingAModuleUnlinksItAndKeepsTheOthersInOrder) {
  ModuleRegistry registry;
  Journal journal;
  auto first = std::make_unique<RecordingModule>(registry, "A", true, journal);
  auto middle = std::make_unique<RecordingModule>(registry, "B", true, journal);
  auto last = std::make_unique<RecordingModule>(registry, "C", true, journal);
  RecordingModule late(registry, "L", false, journal);

  middle.reset();
  EXPECT_EQ(ModuleNames(registry.Early()), (std::vector<std::string>{"A", "C"}));
  last.reset();
  // The tail moved back: a module built now follows A directly.
  RecordingModule next(registry, "D", true, journal);
  EXPECT_EQ(ModuleNames(registry.Early()), (std::vector<std::string>{"A", "D"}));
  first.reset();
  EXPECT_EQ(ModuleNames(registry.Early()), (std::vector<std::string>{"D"}));
  EXPECT_EQ(registry.Early().Count(), 1u);
  EXPECT_EQ(ModuleNames(registry.Late()), (std::vector<std::string>{"L"}));

  journal.clear();
  registry.Init(nullptr, nullptr);
  EXPECT_EQ(journal, (Journal{"ModuleCreate D", "ModuleInit D", "ModuleStart D", "ModuleCreate L", "ModuleInit L"}));
}

TEST(ModuleRegistry, TheBaseModuleIsNamedNotAvailableAndSucceedsInEveryCall) {
  ModuleRegistry registry;
  Modules::CModule early(true, Modules::kRankUnranked, &registry);
  Modules::CModule late(false, Modules::kRankUnranked, &registry);
  EXPECT_STREQ(early.GetName(), "N/A");
  EXPECT_EQ(registry.Init(nullptr, nullptr), 5);
  EXPECT_EQ(registry.Start(), 1);
  registry.Restart();
  registry.Stop();
  registry.Close();
}

}  // namespace
