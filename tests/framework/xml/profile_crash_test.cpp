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
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"
#include "common/TempDir.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlProfile.h"

namespace {

constexpr const char* kSection = "KV_HD_ENCODER";
constexpr int kKeys = 240;
constexpr int kKillRounds = 300;
constexpr int kKillShares = 3;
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

// A share of the kill rounds, on settings files of its own: a profile loaded on them, which
// every child inherits (its short life goes to stores rather than to loading) and stores through,
// backing up after each store, until it is killed at a random moment.
class KillRounds {
 public:
  explicit KillRounds(const std::string& text) {
    WriteWholeFile(Settings(), text);
    WriteWholeFile(Backup(), text);
    profile_.Load();
    void* shared = mmap(nullptr, sizeof(StoreCounts), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    counts_ = shared == MAP_FAILED ? nullptr : new (shared) StoreCounts{};
  }
  ~KillRounds() {
    if (counts_) munmap(counts_, sizeof(StoreCounts));
  }
  KillRounds(const KillRounds&) = delete;
  KillRounds& operator=(const KillRounds&) = delete;

  std::string Settings() const { return folder_.File("settings.xml"); }
  std::string Backup() const { return Settings() + ".bak"; }

  void StoreAndBackUp(int store) {
    Counted([&] { profile_.SetString(kSection, "Early", store % 2 ? kShortValue : kLongValue); });
    Counted([&] { profile_.Backup(); });
  }

  // Runs the rounds, each killing a child within the longest delay after its first store began;
  // stops at the first file found torn. Logs nothing, so it may fork beside other threads.
  void Run(int rounds, std::chrono::microseconds longestDelay, unsigned seed,
           const std::function<bool(const std::string&)>& whole) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delayUs(0, long(longestDelay.count()));
    for (int round = 0; round < rounds && failure_.empty(); ++round) {
      counts_->begun = 0;
      counts_->finished = 0;
      const ChildResult child = RunInChildMeanwhile(
          [this] {
            for (int store = 0;; ++store) StoreAndBackUp(store);
          },
          [&](pid_t pid) {
            for (int wait = 0; counts_->begun == 0 && wait < 100000; ++wait) usleep(50);
            usleep(useconds_t(delayUs(random)));
            kill(pid, SIGKILL);
          });
      const std::string where = " in round " + std::to_string(round) + " of " + folder_.Path();
      if (child.signal != SIGKILL) {
        failure_ = "child not killed" + where + ": " + child.output;
      } else if (!whole(FileText(Settings()))) {
        failure_ = "settings.xml torn" + where;
      } else if (!whole(FileText(Backup()))) {
        failure_ = "settings.xml.bak torn" + where;
      }
      killedInStore_ += counts_->begun != counts_->finished ? 1 : 0;
    }
  }

  bool Ready() const { return counts_ != nullptr; }
  const std::string& Failure() const { return failure_; }
  int KilledInStore() const { return killedInStore_; }

 private:
  void Counted(const std::function<void()>& store) {
    ++counts_->begun;
    store();
    ++counts_->finished;
  }

  TempDir folder_{TempDirPlace::kMemory};  // hundreds of stores; a kill acts the same there
  XmlProfile profile_{Settings().c_str(), kSection, false};
  StoreCounts* counts_ = nullptr;
  std::string failure_;
  int killedInStore_ = 0;
};

// Children are killed at random moments of their stores, on a few sets of files side by side
// (forks are slow on some machines): after every kill settings.xml holds one of the two
// documents whole, and so does its backup.
TEST_F(ProfileCrash, KilledAtAnyMomentTheFilesHoldOneWholeDocumentEach) {
  const std::vector<std::string> texts = StoreSettings({kLongValue, kShortValue});
  ASSERT_GE(texts[0].size(), 12u * 1024);
  const auto whole = [&texts](const std::string& text) {
    return text == texts[0] || text == texts[1];
  };
  std::vector<std::unique_ptr<KillRounds>> shares;
  for (int share = 0; share < kKillShares; ++share) {
    shares.push_back(std::make_unique<KillRounds>(texts[1]));
    ASSERT_TRUE(shares.back()->Ready());
  }

  // Kills fall within the first two stores of a child, however fast this machine stores.
  const auto before = std::chrono::steady_clock::now();
  for (int store = 0; store < 4; ++store) shares[0]->StoreAndBackUp(store);
  const auto longestDelay = std::chrono::duration_cast<std::chrono::microseconds>(
      (std::chrono::steady_clock::now() - before) / 2);

  std::vector<std::thread> threads;
  for (int share = 0; share < kKillShares; ++share) {
    threads.emplace_back([&, share] {
      shares[size_t(share)]->Run(kKillRounds / kKillShares, longestDelay, 15u + unsigned(share),
                                 whole);
    });
  }
  int killedInStore = 0;
  for (int share = 0; share < kKillShares; ++share) {
    threads[size_t(share)].join();
    EXPECT_EQ(shares[size_t(share)]->Failure(), "");
    killedInStore += shares[size_t(share)]->KilledInStore();
  }
  // The children spent their lives storing, so most kills fell in the middle of a store.
  EXPECT_GT(killedInStore, kKillRounds / 2);

  // What the last child left opens as it is.
  log_.Clear();
  const std::string settings = shares[0]->Settings();
  ProfileOpen(nullptr, settings.c_str(), kSection, 0);
  EXPECT_EQ(log_.Count("5 PROF: Corrupted XML, will rewritten"), 0);
  char value[64];
  EXPECT_STREQ(g_ProfSect.GetString("Key0", value, "", sizeof(value)), kSetting);
}

// A damaged file's bytes are kept beside it at every load that finds it damaged. Children that
// load such a file again and again (nothing restores it: there is no backup) are killed at
// random moments: the copy always holds the damaged text whole.
TEST_F(ProfileCrash, KilledWhileADamagedFileIsKeptTheCopyIsWhole) {
  const std::string sound = StoreSettings({kLongValue})[0];
  // Cut inside its last element, then a zero byte, where the parser stops, and a long tail, so
  // that the copy takes a good share of each load.
  const std::string damaged = sound.substr(0, sound.size() - 300) + '\0' + std::string(256 << 10, 'x');
  ASSERT_TRUE(WriteWholeFile(Settings(), damaged));
  unlink(Backup().c_str());
  const std::string kept = Settings() + ".damaged";
  XmlProfile profile(Settings().c_str(), kSection, false);
  const auto load = [&profile] {
    profile.Load();
    profile.Unload(false);
  };
  const auto before = std::chrono::steady_clock::now();
  for (int i = 0; i < 4; ++i) load();
  const auto roundTime = (std::chrono::steady_clock::now() - before) / 4;
  ASSERT_EQ(ReadWholeFile(kept), damaged);

  // The loads a child has begun, in memory it shares with the test.
  auto* begun = static_cast<std::atomic<int>*>(
      mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(begun, MAP_FAILED);
  new (begun) std::atomic<int>(0);
  std::mt19937 random(95);
  std::uniform_int_distribution<long> delayUs(
      0, long(std::chrono::duration_cast<std::chrono::microseconds>(2 * roundTime).count()));
  for (int kill = 0; kill < 20 && !HasFailure(); ++kill) {
    begun->store(0);
    const ChildResult child = RunInChildMeanwhile(
        [&] {
          QuietOutput quiet;
          for (;;) {
            ++*begun;
            load();
          }
        },
        [&](pid_t pid) {
          // The child's first load after the fork is slow (its pages are copied as it touches
          // them): kills fall within the two loads after it.
          for (int wait = 0; begun->load() < 2 && wait < 100000; ++wait) usleep(50);
          usleep(useconds_t(delayUs(random)));
          ::kill(pid, SIGKILL);
        });
    ASSERT_EQ(child.signal, SIGKILL) << child.output;
    EXPECT_TRUE(FileText(kept) == damaged) << "kill " << kill;
    EXPECT_TRUE(FileText(Settings()) == damaged) << "kill " << kill;
  }
  EXPECT_EQ(access(Backup().c_str(), F_OK), -1);
  munmap(begun, sizeof(std::atomic<int>));
}

}  // namespace
