#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/TempDir.h"
#include "framework/xml/Xml.h"
#include "framework/xml/XmlProfile.h"

namespace {

constexpr const char* kSection = "KV_HD_ENCODER";
constexpr int kWriters = 6;
constexpr int kRounds = 30;

std::string StoredValue(const std::string& path, const std::string& key) {
  CXmlDoc document;
  CXmlDoc::Open(&document, path.c_str());
  char value[64];
  return document.GetValue(kSection, key.c_str(), value, sizeof(value)) < 0 ? "<absent>" : value;
}

class ProfileThreads : public ::testing::Test {
 protected:
  void SetUp() override { ProfileOpen((folder_.Path() + "/").c_str(), "settings.xml", kSection, 0); }
  void TearDown() override { ProfileClose(); }
  std::string Settings() const { return folder_.File("settings.xml"); }

  TempDir folder_;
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
        const std::string shared = "w" + std::to_string(w) + "-r" + std::to_string(round);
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

}  // namespace
