#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "PanelRig.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"
#include "control/ControlMenuPath.h"

namespace {

// The key reader navigates while three threads post status lines, the socket's walk reads the
// tree and an action rewrites the Target list; the panel is closed while the posts go on.
TEST(LcdPanelThreads, KeyReaderPostsWalksAndRebuildsTogetherThenClose) {
  PanelRig rig;
  ASSERT_FALSE(rig.panel.SlaveName().empty());
  rig.Start();
  ASSERT_TRUE(rig.panel.WaitPolls(0, 1));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&stop, t] {
      for (int i = 0; !stop.load(); ++i) {
        LcdPrintLine1("THREAD %d", t);
        LcdPrintLine2("COUNT %d", i);
      }
    });
  }
  std::atomic<int> walks{0};
  threads.emplace_back([&] {
    while (!stop.load()) {
      LcdMenuHold hold;
      if (FindMenuPathAction(LcdMenuTree(), "network::target ip::SET 10") == 1050 ||
          FindMenuPathAction(LcdMenuTree(), "network::target ip") == 15)
        walks.fetch_add(1);
    }
  });
  threads.emplace_back([&] {
    static char texts[2][32];
    for (int i = 0; !stop.load(); ++i) {
      LcdMenuHold hold;
      LcdMenuEntry* target = LcdTargetList();
      snprintf(texts[i & 1], sizeof(texts[0]), "SET 10.0.0.%d", i & 255);
      target[1] = {texts[i & 1], nullptr, 1050, nullptr};
    }
  });

  // Into NETWORK, down to TARGET IP, in and out of it while the list is rewritten.
  const uint8_t keys[] = {PanelEmulator::kNewEnter, PanelEmulator::kNewEnter, PanelEmulator::kNewUp,
                          PanelEmulator::kNewUp,    PanelEmulator::kNewUp,    PanelEmulator::kNewEnter,
                          PanelEmulator::kNewDown,  PanelEmulator::kNewDown,  PanelEmulator::kNewEsc};
  for (uint8_t key : keys) ASSERT_TRUE(rig.panel.Press(key));
  EXPECT_EQ(rig.panel.Line(0), "NETWORK         ");

  EXPECT_EQ(EncCloseLCD(0, 1), 1);
  LcdPrintLine1("AFTER CLOSE");
  stop.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_GT(walks.load(), 0);
  EXPECT_FALSE(LcdPortIsOpen());
  {
    LcdMenuHold hold;
    LcdTargetList()[1] = {"SET 10.0.2.117", nullptr, 1050, nullptr};
  }
}

}  // namespace
