// The line of a setting not used as written comes once per key and text, however many threads read
// the setting at once, and again for a new text.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"

namespace {

TEST(SettingNotesMt, LineComesOncePerKeyAndTextAndAgainForANewText) {
  MemoryProfile store;
  CProfSect view(&store);
  LogCapture log;
  const std::string key = "OnceFromThreads";
  view.SetString(key.c_str(), "4294967297");
  // Reads from many threads at once, as the encoder's threads read their settings.
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      for (int i = 0; i < 200; ++i) EXPECT_EQ(view.GetInt(key.c_str(), 5), 5);
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(log.Starting("4 PROF: " + key + " ").size(), 1u);
  view.SetString(key.c_str(), "3000abc");
  EXPECT_EQ(view.GetInt(key.c_str(), 5), 5);
  EXPECT_EQ(view.GetInt(key.c_str(), 5), 5);
  EXPECT_EQ(log.Starting("4 PROF: " + key + " ").size(), 2u);
  // The first text again: already said.
  view.SetString(key.c_str(), "4294967297");
  EXPECT_EQ(view.GetInt(key.c_str(), 5), 5);
  EXPECT_EQ(log.Starting("4 PROF: " + key + " ").size(), 2u);
}

}  // namespace
