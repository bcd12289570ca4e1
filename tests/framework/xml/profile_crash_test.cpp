// The settings files after a crash: whatever moment a process dies at, settings.xml holds one
// whole document and settings.xml.bak a sound one.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlProfile.h"

namespace {

constexpr const char* kSection = "KV_HD_ENCODER";
constexpr int kKeys = 240;
constexpr int kKillRounds = 300;
const char* const kShortValue = "1";
const char* const kLongValue = "a value long enough to move every byte behind it";
const char* const kSetting = "a setting as long as an address, a path or a name";

class ProfileCrash : public ::testing::Test {
 protected:
  void TearDown() override { ProfileClose(); }
  std::string Settings() const { return folder_.File("settings.xml"); }
  std::string Backup() const { return Settings() + ".bak"; }

  // Stores settings of many keys, with "Early" near the start of the file, as the profile
  // writes them; returns the file's text after each value of "Early", in order.
  std::vector<std::string> StoreSettings(const std::vector<const char*>& earlyValues) {
    CXmlDoc document;
    document.LoadText("");
    document.SetValue(kSection, "Early", earlyValues.front());
    for (int i = 0; i < kKeys; ++i) {
      document.SetValue(kSection, ("Key" + std::to_string(i)).c_str(), kSetting);
    }
    EXPECT_EQ(document.SaveFile(Settings().c_str(), 1, 0), 1);
    std::vector<std::string> texts;
    XmlProfile writer(Settings().c_str(), kSection, false);
    writer.Load();
    for (const char* value : earlyValues) {
      writer.SetString(kSection, "Early", value);
      texts.push_back(ReadWholeFile(Settings()));
    }
    writer.Unload(false);  // the last value stays on disk; nothing else is written
    return texts;
  }

  TempDir folder_{TempDirPlace::kMemory};  // hundreds of stores; a kill acts the same there
  LogCapture log_;
};

// What a store that overwrote the file in place left when it died at a page boundary: the new
// text's first page over the old text. With a value before the boundary grown, every value
// behind it stays readable and the text parses cleanly; only the store marks tell.
TEST_F(ProfileCrash, ATextTornAtAPageBoundaryIsRestoredFromTheBackup) {
  const std::vector<std::string> texts = StoreSettings({kShortValue, kLongValue});
  const std::string& oldText = texts[0];
  const std::string& newText = texts[1];
  ASSERT_GT(oldText.size(), 3u * 4096);
  const std::string torn = newText.substr(0, 4096) + oldText.substr(4096);
  std::string unmarked = torn;
  for (size_t mark; (mark = unmarked.find("<!--store ")) != std::string::npos;) {
    unmarked.erase(mark, unmarked.find("-->\r\n", mark) + 5 - mark);
  }
  CXmlDoc withoutMarks;
  withoutMarks.LoadText(unmarked.c_str());
  EXPECT_EQ(withoutMarks.GetError(nullptr), kXmlStatusClean);
  EXPECT_TRUE(withoutMarks.IsComplete());
  ASSERT_TRUE(WriteWholeFile(Settings(), torn));
  ASSERT_TRUE(WriteWholeFile(Backup(), oldText));

  ProfileOpen((folder_.Path() + "/").c_str(), "settings.xml", kSection, 0);
  EXPECT_TRUE(log_.Contains("Torn XML text " + Settings()));
  EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 1);
  EXPECT_EQ(log_.Count("3 PROF: Restored from backup"), 1);
  char value[64];
  EXPECT_STREQ(g_ProfSect.GetString("Early", value, "", sizeof(value)), kShortValue);
  EXPECT_STREQ(g_ProfSect.GetString("Key239", value, "", sizeof(value)), kSetting);
  ProfileClose();  // stores the restored document and backs it up: both keep the old text
  EXPECT_EQ(ReadWholeFile(Backup()), oldText);
  EXPECT_EQ(ReadWholeFile(Settings()), oldText);
}

// The whole file, read without the overhead of streams (the kill test reads 600 files).
std::string FileText(const std::string& path) {
  std::string text;
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  char chunk[16384];
  ssize_t got;
  while (descriptor >= 0 && (got = read(descriptor, chunk, sizeof(chunk))) > 0) {
    text.append(chunk, size_t(got));
  }
  if (descriptor >= 0) close(descriptor);
  return text;
}

// Stores of the running child, counted in memory it shares with the test.
struct StoreCounts {
  std::atomic<int> begun;
  std::atomic<int> finished;
};

// A child keeps storing one setting between two values, backing the settings up after each
// store, and is killed at a random moment of its stores. It inherits a loaded profile, so that
// its short life goes to stores rather than to loading.
TEST_F(ProfileCrash, KilledAtAnyMomentTheFilesHoldOneWholeDocumentEach) {
  const std::vector<std::string> texts = StoreSettings({kLongValue, kShortValue});
  ASSERT_GE(texts[0].size(), 12u * 1024);
  ASSERT_TRUE(WriteWholeFile(Backup(), texts[1]));
  const auto whole = [&texts](const std::string& text) {
    return text == texts[0] || text == texts[1];
  };
  XmlProfile profile(Settings().c_str(), kSection, false);
  profile.Load();
  auto* counts = static_cast<StoreCounts*>(mmap(nullptr, sizeof(StoreCounts),
                                                PROT_READ | PROT_WRITE,
                                                MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(counts, MAP_FAILED);
  const auto counted = [counts](const std::function<void()>& store) {
    ++counts->begun;
    store();
    ++counts->finished;
  };
  const auto storeAndBackUp = [&](int store) {
    counted([&] { profile.SetString(kSection, "Early", store % 2 ? kShortValue : kLongValue); });
    counted([&] { profile.Backup(); });
  };

  // Kills fall within the first two stores of a child, however fast this machine stores.
  const auto before = std::chrono::steady_clock::now();
  for (int store = 0; store < 4; ++store) storeAndBackUp(store);
  const auto storeTime = (std::chrono::steady_clock::now() - before) / 4;
  std::mt19937 random(15);
  std::uniform_int_distribution<long> delayUs(
      0, long(std::chrono::duration_cast<std::chrono::microseconds>(2 * storeTime).count()));

  int killedInStore = 0;
  for (int round = 0; round < kKillRounds; ++round) {
    counts->begun = 0;
    counts->finished = 0;
    const ChildResult child = RunInChildMeanwhile(
        [&] {
          for (int store = 0;; ++store) storeAndBackUp(store);
        },
        [&](pid_t pid) {
          for (int wait = 0; counts->begun == 0 && wait < 100000; ++wait) usleep(50);
          usleep(useconds_t(delayUs(random)));
          kill(pid, SIGKILL);
        });
    ASSERT_EQ(child.signal, SIGKILL) << child.output;
    ASSERT_TRUE(whole(FileText(Settings()))) << "settings.xml torn in round " << round;
    ASSERT_TRUE(whole(FileText(Backup()))) << "settings.xml.bak torn in round " << round;
    killedInStore += counts->begun != counts->finished ? 1 : 0;
  }
  munmap(counts, sizeof(StoreCounts));
  // The children spent their lives storing, so most kills fell in the middle of a store.
  EXPECT_GT(killedInStore, kKillRounds / 2);
  profile.Unload(false);

  // What the last child left opens as it is.
  ProfileOpen((folder_.Path() + "/").c_str(), "settings.xml", kSection, 0);
  EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 0);
  char value[64];
  EXPECT_STREQ(g_ProfSect.GetString("Key0", value, "", sizeof(value)), kSetting);
}

}  // namespace
