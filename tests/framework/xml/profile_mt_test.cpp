#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/ChildProcess.h"
#include "common/TempDir.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlProfile.h"

namespace {

constexpr const char* kEncoderSection = "KV_HD_ENCODER";
constexpr int kWriters = 6;
constexpr int kRounds = 30;

std::string StoredValue(const std::string& path, const std::string& key) {
  CXmlDoc document;
  CXmlDoc::Open(&document, path.c_str());
  char value[64];
  return document.GetValue(kEncoderSection, key.c_str(), value, sizeof(value)) < 0 ? "<absent>" : value;
}

class ProfileThreads : public ::testing::Test {
 protected:
  void SetUp() override { ProfileOpen((folder_.Path() + "/").c_str(), "settings.xml", kEncoderSection, 0); }
  void TearDown() override { ProfileClose(); }
  std::string Settings() const { return folder_.File("settings.xml"); }

  TempDir folder_{TempDirPlace::kMemory};  // hundreds of stores
};

// Each writer owns a key and also writes a shared one; whatever runs at the same time (other
// writers, reloads, backups), every writer reads back its own last value, the shared key always
// holds a complete value that some writer wrote, and the file ends holding every last value.
TEST_F(ProfileThreads, ConcurrentReadsAndWritesStayConsistent) {
  std::atomic<int> faults{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([w, &faults] {
      const std::string key = "Writer" + std::to_string(w);
      for (int round = 0; round < kRounds; ++round) {
        g_ProfSect.SetInt(key.c_str(), round);
        if (g_ProfSect.GetInt(key.c_str(), -1) != round) ++faults;
        const std::string shared = 'w' + std::to_string(w) + "-r" + std::to_string(round);
        g_ProfSect.SetString("Shared", shared.c_str());
        char seen[32];
        g_ProfSect.GetString("Shared", seen, "", sizeof(seen));
        if (seen[0] != 'w' || !strstr(seen, "-r")) ++faults;
      }
    });
  }
  threads.emplace_back([&writing] {
    while (writing.load()) {
      ProfileReopen(1);
      ProfileBackup();
      std::this_thread::yield();
    }
  });
  for (int w = 0; w < kWriters; ++w) threads[size_t(w)].join();
  writing.store(false);
  threads.back().join();

  EXPECT_EQ(faults.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    const std::string key = "Writer" + std::to_string(w);
    EXPECT_EQ(g_ProfSect.GetInt(key.c_str(), -1), kRounds - 1) << key;
    EXPECT_EQ(StoredValue(Settings(), key), std::to_string(kRounds - 1)) << key;
  }
}

std::string Fixed(int number) {
  char text[16];
  snprintf(text, sizeof(text), "%06d", number);
  return text;
}

// A write is on disk when SetString returns, also while another thread keeps storing. Values
// of one width keep the stored text the same length, so a read that meets a store in progress
// still sees every byte of this thread's value, which both stores hold.
TEST_F(ProfileThreads, EveryWriteIsInTheFileWhenItReturns) {
  g_ProfSect.SetString("Other", Fixed(0).c_str());
  g_ProfSect.SetString("Mine", Fixed(0).c_str());
  std::atomic<bool> writing{true};
  std::thread other([&writing] {
    for (int round = 1; writing.load(); ++round) g_ProfSect.SetString("Other", Fixed(round).c_str());
  });
  for (int round = 1; round <= kRounds; ++round) {
    g_ProfSect.SetString("Mine", Fixed(round).c_str());
    EXPECT_EQ(StoredValue(Settings(), "Mine"), Fixed(round));
  }
  writing.store(false);
  other.join();
}

constexpr int kReaders = 4;
constexpr int kCloseRounds = 200;
constexpr int kStoredValue = 7;

// Reads the stored value through g_ProfSect until told to stop; counts reads and any answer
// other than the value or the default.
class SettingsReaders {
 public:
  SettingsReaders() {
    for (int r = 0; r < kReaders; ++r) {
      threads_.emplace_back([this] {
        while (!stop_.load()) {
          char text[16];
          g_ProfSect.GetString("Value", text, "-1", sizeof(text));
          const int value = g_ProfSect.GetInt("Value", -1);
          const double number = g_ProfSect.GetDouble("Value", -1);
          if ((value != kStoredValue && value != -1) || (number != kStoredValue && number != -1) ||
              (strcmp(text, "7") != 0 && strcmp(text, "-1") != 0)) {
            ++faults_;
          }
          ++reads_;
          std::this_thread::yield();  // no lock is fair: leave the closing thread its turns
        }
      });
    }
  }
  ~SettingsReaders() { Stop(); }

  void WaitForReads(int count) const {
    while (reads_.load() < count) std::this_thread::yield();
  }
  void Stop() {
    stop_.store(true);
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }
  int Faults() const { return faults_.load(); }

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reads_{0};
  std::atomic<int> faults_{0};
};

// Readers on every side of ProfileClose: before it they read the value, meanwhile they wait for
// the store to end, after it they get their defaults; nothing they use is freed under them.
TEST(ProfileClosing, ReadersRacingTheCloseSeeTheValueOrTheDefault) {
  TempDir folder(TempDirPlace::kMemory);  // three stores a round
  const std::string folderPath = folder.Path() + "/";
  int faults = 0;
  for (int round = 0; round < kCloseRounds; ++round) {
    ProfileOpen(folderPath.c_str(), "settings.xml", kEncoderSection, 0);
    if (round == 0) g_ProfSect.SetInt("Value", kStoredValue);
    SettingsReaders readers;
    readers.WaitForReads(kReaders);
    ProfileClose();
    readers.WaitForReads(4 * kReaders);
    readers.Stop();
    faults += readers.Faults();
  }
  EXPECT_EQ(faults, 0);
  EXPECT_EQ(StoredValue(folder.File("settings.xml"), "Value"), "7");
}

// The emergency exit and the delayed reboot end the process from a worker thread: the profile
// is closed at exit while other threads go on reading, and the process ends with the code.
TEST(ProfileClosing, AWorkerThatExitsWhileOthersReadEndsTheProcessWithItsCode) {
  TempDir folder;
  const ChildResult child = RunInChild([&] {
    ProfileOpen((folder.Path() + "/").c_str(), "settings.xml", kEncoderSection, 0);
    g_ProfSect.SetInt("Value", kStoredValue);
    auto* readers = new SettingsReaders;  // still running when the process ends
    readers->WaitForReads(100 * kReaders);
    std::thread([] { exit(0x67); }).join();
  });
  EXPECT_TRUE(child.exited) << child.output;
  EXPECT_EQ(child.status, 0x67) << child.output;
  EXPECT_NE(child.output.find("PROF: exit ProfileClose"), std::string::npos) << child.output;
  EXPECT_EQ(StoredValue(folder.File("settings.xml"), "Value"), "7");
}

}  // namespace
