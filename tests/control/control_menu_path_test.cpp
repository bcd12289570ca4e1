#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ControlSocketTestSupport.h"
#include "appliance/LcdMenuTree.h"
#include "common/LogCapture.h"
#include "control/ControlMenuPath.h"

namespace {

const LcdMenuEntry kMultiplexMenu[] = {
    {"Broadcast", nullptr, 7300, nullptr},
    {"Single", nullptr, 7301, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
const LcdMenuEntry kNetworkMenu[] = {
    {"Mode", nullptr, 7100, nullptr},
    {"Address", kLcdValueEditorMarker, 7200, "ADDRESS"},
    {"Multiplex", kMultiplexMenu, 7250, "MULTIPLEX"},
    {nullptr, nullptr, 0, nullptr},
};
const LcdMenuEntry kPresetMenu[] = {
    {"Preset#1", nullptr, 1510, nullptr},
    {"Preset#40", nullptr, 1549, nullptr},
    {"After presets", nullptr, 1550, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
const LcdMenuEntry kMainMenu[] = {
    {"Network", kNetworkMenu, 100, "NETWORK"},
    {"Presets", kPresetMenu, 1500, "PRESETS"},
    {"Speed", kLcdValueEditorMarker, 200, "SPEED"},
    {"Empty", nullptr, 300, nullptr},
    {"Zero", nullptr, 0, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

TEST(MenuPath, ComponentsAreCaseInsensitivePrefixesOfEntryTexts) {
  const struct {
    const char* path;
    int action;
  } cases[] = {
      {"network", 100},
      {"NET", 100},
      {"net::mo", 7100},
      {"NETWORK::MULTI::sin", 7301},
      {"network::multiplex::b::more", 7300},  // an entry without a menu ends the walk
      {"network::nothing", 100},              // a component that matches nothing keeps the id
      {"network:mode", 100},                  // a single ':' stops the walk
      {"network:::mode", 100},
      {"network::", 100},
      {"network::address::x", 7200},  // an editor is no menu
      {"pre::PRESET#4", 1549},
      {"speed::1", 200},
      {"networkx", 0},
      {"zero", 0},
      {"", 0},
      {"::network", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(FindMenuPathAction(kMainMenu, c.path), c.action) << c.path;
  EXPECT_EQ(FindMenuPathAction(nullptr, "network"), 0);
  EXPECT_EQ(FindMenuPathAction(kLcdValueEditorMarker, "network"), 0);
}

std::vector<std::string> g_menuActions;

void RecordMenuAction(int id) {
  g_menuActions.push_back(std::to_string(id) + " in preset mode " + std::to_string(LcdPresetMode()));
}
void ValueText(int id, char* text, size_t size) { snprintf(text, size, id == 300 ? "" : "<%d>", id); }

class MenuPathRequests : public ControlSocketTest {
 protected:
  void SetUp() override {
    ControlSocketTest::SetUp();
    g_menuActions.clear();
    SetLcdMenuTree(kMainMenu);
  }
};

TEST_F(MenuPathRequests, NamesNoItemTakesReachTheMenu) {
  EXPECT_EQ(Result("get::network::multiplex"), "NONE");  // the stub value text is empty
  SetLcdMenuCallbacks(RecordMenuAction, ValueText);
  EXPECT_EQ(Result("get::Network::Multiplex"), "<7250>");
  EXPECT_EQ(Result("get::empty"), "NONE");
  EXPECT_EQ(Result("get::zero"), "unknown");
  EXPECT_EQ(Result("set::nowhere::1"), "unknown");
  EXPECT_EQ(Result("get::port"), "1770");  // an item comes first
  EXPECT_TRUE(g_menuActions.empty());
  EXPECT_EQ(Result("set::network::mode::LAN"), "<7100>");
  EXPECT_EQ(g_menuActions, std::vector<std::string>{"7100 in preset mode 0"});
}

TEST_F(MenuPathRequests, PresetEntriesLoadWhateverThePanelsPresetModeWas) {
  SetLcdMenuCallbacks(RecordMenuAction, ValueText);
  SetLcdPresetMode(2);
  EXPECT_EQ(Result("set::presets::preset#40"), "<1549>");
  SetLcdPresetMode(1);
  EXPECT_EQ(Result("set::presets::preset#1"), "<1510>");
  SetLcdPresetMode(1);
  EXPECT_EQ(Result("set::presets::after"), "<1550>");
  EXPECT_EQ(Result("get::presets::preset#1"), "<1510>");  // a get runs no action
  EXPECT_EQ(g_menuActions,
            (std::vector<std::string>{"1549 in preset mode 0", "1510 in preset mode 0", "1550 in preset mode 1"}));
}

TEST_F(MenuPathRequests, WithoutAMainMenuNothingIsFound) {
  SetLcdMenuCallbacks(RecordMenuAction, ValueText);
  SetLcdMenuTree(nullptr);
  EXPECT_EQ(Result("set::network"), "unknown");
  SetLcdMenuTree(kLcdValueEditorMarker);
  EXPECT_EQ(Result("set::network"), "unknown");
  EXPECT_TRUE(g_menuActions.empty());
}

TEST_F(MenuPathRequests, DebugLinesNameTheRequestAndTheValue) {
  SetLcdMenuCallbacks(RecordMenuAction, ValueText);
  debug_ = true;
  LogCapture log;
  EXPECT_EQ(Result("set::Net::Mode"), "<7100>");
  EXPECT_TRUE(log.Contains("LCD Action SET #7100 Net::Mode"));
  EXPECT_TRUE(log.Contains("LCD action GET string: <7100>"));
}

}  // namespace
