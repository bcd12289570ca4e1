#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include "PanelRig.h"
#include "appliance/LcdActions.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdMenuTree.h"
#include "appliance/LcdPanel.h"
#include "appliance/LcdPresets.h"
#include "control/ControlMenuPath.h"
#include "framework/xml/Profile.h"

namespace {

// The key reader stays in the Preset list, whose every redraw rebuilds the list for the preset
// mode, while the control socket's thread walks to preset entries and stores and deletes presets
// under other modes.
TEST(LcdPresetThreads, KeyReaderRedrawsThePresetListWhileTheSocketSetsPresets) {
  PanelRig rig;
  ASSERT_FALSE(rig.panel.SlaveName().empty());
  rig.profile.SetString("KV_HD_ENCODER", "NEWLCD", "1");
  rig.profile.SetString("KV_HD_ENCODER", "USELCD", "1");
  g_ProfSect.SetInt("_Preset_3_Present", 7);
  g_ProfSect.SetString("_Preset_3_Name", "STUDIO");
  LcdMenuSetup();
  ASSERT_EQ(EncInitLCD(), 1);
  ASSERT_TRUE(rig.panel.WaitPolls(0, 1));

  // Into the menu, down to PRESETS, into it and into LOAD PRESET's list.
  for (const uint8_t key : {PanelEmulator::kNewDown, PanelEmulator::kNewDown, PanelEmulator::kNewDown,
                            PanelEmulator::kNewDown, PanelEmulator::kNewEnter, PanelEmulator::kNewEnter}) {
    ASSERT_TRUE(rig.panel.Press(key));
  }
  ASSERT_EQ(rig.panel.Line(0).substr(0, 12), "LOAD  PRESET") << rig.panel.Line(1);

  std::atomic<bool> stop{false};
  std::atomic<int> found{0};
  std::thread socket([&] {
    for (int i = 0; !stop.load(); ++i) {
      const int slot = 10 + i % 20;
      {
        LcdMenuHold hold;
        if (FindMenuPathAction(LcdMenuTree(), "presets::load  preset::studio") == 1513) found.fetch_add(1);
      }
      char text[1024];
      LcdValueText(1501, text, sizeof(text));  // the store mode
      Encoder_LCD_PerfomAction(1510 + slot);
      LcdValueText(1502, text, sizeof(text));  // the delete mode
      Encoder_LCD_PerfomAction(1510 + slot);
      LcdValueText(1500, text, sizeof(text));
    }
  });
  for (int k = 0; k < 12; ++k) ASSERT_TRUE(rig.panel.Press(k % 3 == 2 ? PanelEmulator::kNewUp : PanelEmulator::kNewDown));
  stop.store(true);
  socket.join();
  EXPECT_GT(found.load(), 0);

  // The load list holds the preset stored before, first, and after it only slots the socket used:
  // the preset mode is shared with the key reader, so a store can stand where its delete found
  // another mode.
  EXPECT_EQ(EncCloseLCD(0, 1), 1);
  LcdPresetName(0);
  const LcdMenuEntry* list = LcdPresetList();
  ASSERT_NE(list[0].text, nullptr);
  EXPECT_STREQ(list[0].text, "STUDIO");
  EXPECT_EQ(list[0].actionId, 1513);
  for (int i = 1; list[i].text != nullptr; ++i) {
    EXPECT_GE(list[i].actionId, 1520) << list[i].text;
    EXPECT_LT(list[i].actionId, 1540) << list[i].text;
  }
  SetLcdPresetMode(0);
}

}  // namespace
