/*
 * Checks the installed LCD menu tree against a full table of paths and action ids, then drives the
 * menu with key presses on an emulated panel. The tree test works on the static lists alone,
 * without a panel. The navigation tests share a fixture that starts the panel, installs two
 * callbacks and waits for the first key poll before a key is pressed. One callback records action
 * ids and the other supplies value texts, both through globals behind one mutex, so a test can
 * compare the two display lines and the actions performed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"
#include "control/ControlMenuPath.h"

namespace {

// Every entry of the installed tree by its path of exact texts, with its action id.
const struct {
  // Components are joined by "::" and compared whole, so doubled and trailing blanks count:
  // "RESTART::SYSTEM " is found only with its final blank.
  const char* path;
  // Ids are not unique: 8006 stands on the five audio confirmations and on ENCODER::RESTART, and 0
  // on several entries, so an id alone does not identify a row.
  int id;
} kMenuTreeEntries[] = {
    {"NETWORK", 1},
    {"NETWORK::BITRATE", 14},
    {"NETWORK::BITRATE::SET 5 Mbps", 1035},
    {"NETWORK::BITRATE::SET 8 Mbps", 1036},
    {"NETWORK::BITRATE::SET 10 Mbps", 1037},
    {"NETWORK::BITRATE::SET 15 Mbps", 1038},
    {"NETWORK::BITRATE::SET 20 Mbps", 1039},
    {"NETWORK::BITRATE::SET 25 Mbps", 1040},
    {"NETWORK::BITRATE::SET 30 Mbps", 1041},
    {"NETWORK::BITRATE::SET 35 Mbps", 1042},
    {"NETWORK::BITRATE::SET 40 Mbps", 1043},
    {"NETWORK::BITRATE::SET 45 Mbps", 1044},
    {"NETWORK::BITRATE::SET 50 Mbps", 1045},
    {"NETWORK::BITRATE::SET 55 Mbps", 1059},
    {"NETWORK::BITRATE::SET 60 Mbps", 1046},
    {"NETWORK::BITRATE::SET 70 Mbps", 1047},
    {"NETWORK::BITRATE::SET 80 Mbps", 1048},
    {"NETWORK::BITRATE::ADD 1 Mbps", 1304},
    {"NETWORK::BITRATE::SUB 1 Mbps", 1305},
    {"NETWORK::BITRATE::ADD 10 Mbps", 1306},
    {"NETWORK::BITRATE::SUB 10 Mbps", 1307},
    {"NETWORK::BUFFER", 16},
    {"NETWORK::BUFFER::SET 5 Seconds", 1051},
    {"NETWORK::BUFFER::SET 4 Seconds", 1052},
    {"NETWORK::BUFFER::SET 3 Seconds", 1053},
    {"NETWORK::BUFFER::SET 2 Seconds", 1054},
    {"NETWORK::BUFFER::SET 1 Seconds", 1055},
    {"NETWORK::BUFFER::ADD 0.1 second", 1300},
    {"NETWORK::BUFFER::SUB 0.1 second", 1301},
    {"NETWORK::BUFFER::ADD 1.0 second", 1302},
    {"NETWORK::BUFFER::SUB 1.0 second", 1303},
    {"NETWORK::BUFFER::SET 0 Seconds", 1056},
    {"NETWORK::BUFFER::SET 10 Seconds", 1057},
    {"NETWORK::FEC", 35},
    {"NETWORK::FEC::OFF", 1200},
    {"NETWORK::FEC::1%,100 packets", 1201},
    {"NETWORK::FEC::2%,50 packets", 1202},
    {"NETWORK::FEC::2.5%,40 packets", 1203},
    {"NETWORK::FEC::5%,20 packets", 1204},
    {"NETWORK::FEC::10%,10 packets", 1205},
    {"NETWORK::FEC::12.5%,8 packets", 1206},
    {"NETWORK::FEC::16%,6 packets", 1207},
    {"NETWORK::FEC::20%,5 packets", 1208},
    {"NETWORK::FEC::25%,4 packets", 1209},
    {"NETWORK::FEC::33%,3 packets", 1210},
    {"NETWORK::FEC::50%,2 packets", 1211},
    {"NETWORK::FEC::3% RS-64/2", 9012},
    {"NETWORK::FEC::6% RS-32/2", 9013},
    {"NETWORK::FEC::8% RS-24/2", 9014},
    {"NETWORK::FEC::11% RS-16/2", 9015},
    {"NETWORK::FEC::20% RS-8/2", 9016},
    {"NETWORK::FEC::25% RS-6/2", 9017},
    {"NETWORK::FEC::33% RS-4/2", 9018},
    {"NETWORK::FEC::7% RS-64/5", 9019},
    {"NETWORK::FEC::10% RS-48/5", 9020},
    {"NETWORK::FEC::14% RS-32/5", 9021},
    {"NETWORK::FEC::38% RS-8/5", 9022},
    {"NETWORK::FEC::45% RS-6/5", 9023},
    {"NETWORK::FEC::14% RS-64/10", 9024},
    {"NETWORK::FEC::18% RS-48/10", 9025},
    {"NETWORK::FEC::23% RS-32/10", 9026},
    {"NETWORK::FEC::38% RS-16/10", 9027},
    {"NETWORK::FEC::34% RS-64/32", 9028},
    {"NETWORK::FEC::40% RS-48/32", 9029},
    {"NETWORK::FEC::42% RS-64/48", 9030},
    {"NETWORK::SHUFFLE", 41},
    {"NETWORK::SHUFFLE::OFF", 1400},
    {"NETWORK::SHUFFLE::SET TO 3", 1401},
    {"NETWORK::SHUFFLE::SET TO 5", 1402},
    {"NETWORK::SHUFFLE::SET TO 10", 1403},
    {"NETWORK::SHUFFLE::SET TO 20", 1404},
    {"NETWORK::ZARP", 3141},
    {"NETWORK::ZARP::ENABLE AUTO ZARP", 3142},
    {"NETWORK::BROADCAST", 1031},
    {"NETWORK::MULTIPLEX", 1032},
    {"NETWORK::DISABLE SECOND", 1102},
    {"NETWORK::TARGET IP", 15},
    {"NETWORK::TARGET IP::SET 224.1.1.1 ", 1049},
    {"NETWORK::TARGET IP::SET 10.0.2.117", 1050},
    {"NETWORK::NET ADAPTERS", 7001},
    {"NETWORK::RECONNECT", 7007},
    {"ENCODER", 2},
    {"ENCODER::VIDEO", 2},
    {"ENCODER::VIDEO::SET FULL FRAME", 7804},
    {"ENCODER::VIDEO::SET 3/4  FRAME", 7803},
    {"ENCODER::VIDEO::SET 2/3  FRAME", 7802},
    {"ENCODER::VIDEO::SET 1/2  FRAME", 7801},
    {"ENCODER::VIDEO::SET S.Fld FRAME", 7800},
    {"ENCODER::VIDEO::PROFILE", 42},
    {"ENCODER::VIDEO::PROFILE::SET 4:2:0", 1405},
    {"ENCODER::VIDEO::PROFILE::SET 4:2:2", 1406},
    {"ENCODER::VIDEO::PROFILE::SET 4:4:4", 1409},
    {"ENCODER::VIDEO::V-ANC", 146},
    {"ENCODER::VIDEO::V-ANC::TURN ON", 1309},
    {"ENCODER::VIDEO::V-ANC::TURN OFF", 1310},
    {"ENCODER::VIDEO::FRAME-RATE", 1800},
    {"ENCODER::VIDEO::FRAME-RATE::SET FULL FPS", 1801},
    {"ENCODER::VIDEO::FRAME-RATE::SET 3/4 FPS", 1802},
    {"ENCODER::VIDEO::FRAME-RATE::SET 1/2 FPS", 1803},
    {"ENCODER::VIDEO::FRAME-RATE::SET 1/3 FPS", 1804},
    {"ENCODER::VIDEO::FRAME-RATE::SET 1/4 FPS", 1805},
    {"ENCODER::VIDEO::FRAME-RATE::SET 1/5 FPS", 1806},
    {"ENCODER::VIDEO::FRAME-RATE::SET 1/10 FPS", 1807},
    {"ENCODER::VIDEO::KEYFRAME", 34},
    {"ENCODER::VIDEO::KEYFRAME::SET 600 frames", 1080},
    {"ENCODER::VIDEO::KEYFRAME::SET 500 frames", 1081},
    {"ENCODER::VIDEO::KEYFRAME::SET 400 frames", 1082},
    {"ENCODER::VIDEO::KEYFRAME::SET 300 frames", 1083},
    {"ENCODER::VIDEO::KEYFRAME::SET 200 frames", 1084},
    {"ENCODER::VIDEO::KEYFRAME::SET 100 frames", 1085},
    {"ENCODER::VIDEO::KEYFRAME::SET 90 frames", 1086},
    {"ENCODER::VIDEO::KEYFRAME::SET 60 frames", 1087},
    {"ENCODER::VIDEO::KEYFRAME::SET 30 frames", 1088},
    {"ENCODER::VIDEO::KEYFRAME::SET 15 frames", 1089},
    {"ENCODER::VIDEO::KEYFRAME::SET 10 frames", 1090},
    {"ENCODER::VIDEO::KEYFRAME::SET 5 frames", 1091},
    {"ENCODER::VIDEO::KEYFRAME::SET 1 frames", 1092},
    {"ENCODER::VIDEO::RECYCLE-I", 50},
    {"ENCODER::VIDEO::RECYCLE-I::TURN ON", 1717},
    {"ENCODER::VIDEO::RECYCLE-I::TURN OFF", 1718},
    {"ENCODER::VIDEO::PREFER QUAL", 48},
    {"ENCODER::VIDEO::PREFER QUAL::TURN ON", 1713},
    {"ENCODER::VIDEO::PREFER QUAL::TURN OFF", 1714},
    {"ENCODER::AUDIO", 3},
    {"ENCODER::AUDIO::SET AAC CODEC", 1024},
    {"ENCODER::AUDIO::SET GSM CODEC", 1025},
    {"ENCODER::AUDIO::SET PCM CODEC", 2706},
    {"ENCODER::AUDIO::SET GSM LOW", 1600},
    {"ENCODER::AUDIO::SET CELP", 1601},
    {"ENCODER::AUDIO::SET AAC LOW", 1602},
    {"ENCODER::AUDIO::SET CELP LOW", 1603},
    {"ENCODER::AUDIO::SET MONO", 1027},
    {"ENCODER::AUDIO::SET MONO::ENT-YES  ESC-NO", 8006},
    {"ENCODER::AUDIO::SET STEREO", 1026},
    {"ENCODER::AUDIO::SET STEREO::ENT-YES  ESC-NO", 8006},
    {"ENCODER::AUDIO::SET 4-CH", 1703},
    {"ENCODER::AUDIO::SET 4-CH::ENT-YES  ESC-NO", 8006},
    {"ENCODER::AUDIO::SET 5.1CH", 1704},
    {"ENCODER::AUDIO::SET 5.1CH::ENT-YES  ESC-NO", 8006},
    {"ENCODER::AUDIO::SET 8-CH", 1719},
    {"ENCODER::AUDIO::SET 8-CH::ENT-YES  ESC-NO", 8006},
    {"ENCODER::RESTART", 8006},
    {"ENCODER::STOP", 8007},
    {"ENCODER::DUPLEX", 7135},
    {"DECODER", 4},
    {"DECODER::SEND RESTART", 1058},
    {"PRESETS", 0},
    {"PRESETS::LOAD  PRESET", 1500},
    {"PRESETS::LOAD FACTORY", 1505},
    {"PRESETS::STORE PRESET ", 1501},
    {"PRESETS::DELETE PRESET", 1502},
    {"METADATA", 1900},
    {"METADATA::SEND META", 1901},
    {"SET AS DECODER", 1702},
    {"INFO", 0},
    {"INFO::VERSION", 33},
    {"INFO::BD", 1133},
    {"INFO::VIDEO", 21},
    {"INFO::PROFILE", 42},
    {"INFO::FRAME-DELAY", 22},
    {"INFO::C-BITRATE", 23},
    {"INFO::T-BITRATE", 24},
    {"INFO::QUALITY", 25},
    {"INFO::DROP-CAP", 26},
    {"INFO::DROP-ENC", 27},
    {"INFO::VINPUT", 7009},
    {"INFO::NET", 28},
    {"INFO::N0", 36},
    {"INFO::N1", 37},
    {"INFO::D0", 38},
    {"INFO::D1", 39},
    {"INFO::BUFFER", 29},
    {"INFO::BYTES", 30},
    {"INFO::PACKETS", 31},
    {"INFO::P.SIZE", 40},
    {"INFO::SHUFFLE", 41},
    {"RESTART", 0},
    {"RESTART::ENCODER", 0},
    {"RESTART::ENCODER::ENT-YES  ESC-NO", 5001},
    {"RESTART::SYSTEM ", 0},
    {"RESTART::SYSTEM ::ENT-YES  ESC-NO", 5002},
};

// The entry reached by following exact texts, or null.
const LcdMenuEntry* MenuEntryByExactPath(const LcdMenuEntry* table, const std::string& path) {
  // Walks one list per path component. For "NETWORK::BITRATE" the first pass finds "::" at 7,
  // looks up "NETWORK", moves into its sub list and goes on from 9 with "BITRATE", where no
  // further separator ends the walk. A single colon does not split, so "SET 4:2:2" stays one
  // component.
  const LcdMenuEntry* found = nullptr;
  size_t begin = 0;
  for (;;) {
    const size_t end = path.find("::", begin);
    const std::string text = path.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    // Reset at each level, so that a match from the level above is not returned when the deeper
    // component is missing.
    found = nullptr;
    // A list ends at an entry with null text. The test of the table itself covers a path that goes
    // on below a leaf: the sub list is null there, the loop does not run and the result is null.
    for (const LcdMenuEntry* entry = table; table && entry->text; ++entry) {
      if (text == entry->text) {
        found = entry;
        break;
      }
    }
    // A miss ends the walk with null at whatever level it happens; a hit is returned only when it
    // was for the last component.
    if (!found || end == std::string::npos) return found;
    table = found->subTable;
    begin = end + 2;
  }
}

TEST(LcdMenuTree, EveryEntryIsReachedByItsPathWithItsId) {
  // Has to run before the tree is fetched, as the walk below relies on the lists being installed.
  LcdMenuSetup();
  const LcdMenuEntry* tree = LcdMenuTree();
  ASSERT_NE(tree, nullptr);
  EXPECT_EQ(LcdMenuRoot()[0].subTable, tree);
  EXPECT_STREQ(LcdMenuRoot()[0].text, "ENCODER MENU");
  for (const auto& c : kMenuTreeEntries) {
    // A path component ends at ':', so of the texts that hold one ("SET 4:2:2") the socket
    // reaches the first entry that begins alike.
    const std::string path = c.path;
    // Takes the text after the last "::", or the whole path when there is none, as for "NETWORK".
    // For "ENCODER::VIDEO::PROFILE::SET 4:2:0" this gives "SET 4:2:0", whose colons exclude it
    // from the socket lookup, while the exact lookup below still covers it.
    const std::string last = path.substr(path.rfind("::") == std::string::npos ? 0 : path.rfind("::") + 2);
    if (last.find(':') == std::string::npos) {
      EXPECT_EQ(FindMenuPathAction(tree, c.path), c.id) << c.path;
    }
    const LcdMenuEntry* entry = MenuEntryByExactPath(tree, c.path);
    // Fatal, because the next check dereferences the entry.
    ASSERT_NE(entry, nullptr) << c.path;
    EXPECT_EQ(entry->actionId, c.id) << c.path;
  }
  // The value views stop the walk and carry the value buffer as their one entry's text.
  EXPECT_EQ(MenuEntryByExactPath(tree, "INFO::VERSION")->subTable, kLcdValueEditorMarker);
  // Compares the pointers, not the characters: the marker's entry has to refer to the live value
  // buffer itself, so that a new value shows without touching the entry.
  EXPECT_EQ(kLcdValueEditorMarker[0].text, LcdValueViewText());
  EXPECT_STREQ(MenuEntryByExactPath(tree, "RESTART::SYSTEM ::ENT-YES  ESC-NO")->headText, "REBOOT NOW ?");
  // Nothing beyond the listed entries in the static lists: count what the walk can see.
  int counted = 0;
  // Lists still to be visited. The order does not matter, since only the total is compared.
  std::vector<const LcdMenuEntry*> open = {tree};
  std::vector<const LcdMenuEntry*> seen;
  while (!open.empty()) {
    const LcdMenuEntry* list = open.back();
    open.pop_back();
    // A list reached from several entries is counted once. Without this the confirmation list
    // would add five, and a list that led back to itself would never let the loop end.
    if (std::find(seen.begin(), seen.end(), list) != seen.end()) {
      continue;
    }
    seen.push_back(list);
    // Stops at an empty text as well as at a null one, so a placeholder entry in a list that is
    // filled at run time is not counted.
    for (const LcdMenuEntry* entry = list; entry->text && entry->text[0]; ++entry) {
      ++counted;
      // The value views are not entered: their single entry has no row in the table, so counting
      // it would break the total.
      if (entry->subTable && !IsLcdEditorMarker(entry->subTable)) open.push_back(entry->subTable);
    }
  }
  // The shared confirmation list is listed under each of its five entries.
  EXPECT_EQ(counted + 4, static_cast<int>(std::size(kMenuTreeEntries)));
}

// Records the menu actions and answers value texts from a table the test changes.
std::mutex g_menuTestMutex;
// Guarded by the mutex together with the version text, because the panel's key reader calls the
// callbacks while the test body reads or changes them.
std::vector<int> g_menuTestActions;
std::string g_menuTestVersion = "V1";

void MenuTestAction(int id) {
  std::lock_guard<std::mutex> lock(g_menuTestMutex);
  g_menuTestActions.push_back(id);
}

// Answers for three ids only. For any other id the buffer is left as it came, and the tests then
// expect the bare caption, as in "2.ENCODER".
void MenuTestValue(int id, char* text, size_t size) {
  std::lock_guard<std::mutex> lock(g_menuTestMutex);
  if (id == 33) snprintf(text, size, "%s", g_menuTestVersion.c_str());
  if (id == 14) snprintf(text, size, "8M");
  if (id == 1) snprintf(text, size, "UP");
}

class LcdMenuNavigation : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The lock lives in its own block because the callbacks take the same non-recursive mutex
      // once the panel is running.
      std::lock_guard<std::mutex> lock(g_menuTestMutex);
      g_menuTestActions.clear();
      g_menuTestVersion = "V1";
    }
    // A fatal failure in SetUp keeps the test body from running, so no test presses keys on a
    // panel that has no device name.
    ASSERT_FALSE(rig_.panel.SlaveName().empty());
    rig_.Start();
    SetLcdMenuCallbacks(MenuTestAction, MenuTestValue);
    ASSERT_TRUE(rig_.panel.WaitPolls(0, 1));
  }
  // The fatal check returns from this helper only; after a failed press the test itself goes on to
  // its next statement.
  void Press(uint8_t key) { ASSERT_TRUE(rig_.panel.Press(key)); }
  // Pads with sixteen blanks and cuts to sixteen, the width of a line. "RESTART NOW ?" has 13
  // characters and is compared with three blanks after it, so remains of a longer earlier text are
  // caught too.
  void Expect(const std::string& line1, const std::string& line2) {
    EXPECT_EQ(rig_.panel.Line(0), (line1 + std::string(16, ' ')).substr(0, 16));
    EXPECT_EQ(rig_.panel.Line(1), (line2 + std::string(16, ' ')).substr(0, 16));
  }
  // Returns a copy made under the lock, so the caller can compare it while further actions are
  // being recorded.
  std::vector<int> Actions() {
    std::lock_guard<std::mutex> lock(g_menuTestMutex);
    return g_menuTestActions;
  }
  PanelRig rig_;
};

TEST_F(LcdMenuNavigation, AKeyOpensTheMainListAndAHeldKeyMovesOnce) {
  Press(PanelEmulator::kNewDown);  // from idle: only shows the menu
  // The "UP" in the heading is the value of id 1, the selected NETWORK entry. Once the cursor is
  // on ENCODER, which has no value here, both lines lose it.
  Expect("ENCODER MENU UP", "1.NETWORK UP");
  // The key stays down over five polls, yet the cursor may go from 1 to 2 only; a step for each
  // poll would carry it further.
  rig_.panel.SetKey(PanelEmulator::kNewDown);
  ASSERT_TRUE(rig_.panel.WaitPolls(rig_.panel.Polls(), 5));
  // The release has to be seen by a poll before the next press, or that press would count as the
  // same held key.
  rig_.panel.SetKey(PanelEmulator::kNewRelease);
  ASSERT_TRUE(rig_.panel.WaitPolls(rig_.panel.Polls(), 2));
  Expect("ENCODER MENU", "2.ENCODER");
  Press(PanelEmulator::kNewDown);
  Expect("ENCODER MENU", "3.DECODER");
  // Moving the cursor performs nothing; actions come from Enter.
  EXPECT_TRUE(Actions().empty());
}

TEST_F(LcdMenuNavigation, UpAndDownWrapAroundTheNetworkList) {
  // The first Enter only leaves idle mode; the second one enters NETWORK and so is the only one
  // recorded.
  Press(PanelEmulator::kNewEnter);
  Press(PanelEmulator::kNewEnter);
  EXPECT_EQ(Actions(), std::vector<int>{1});  // entering NETWORK
  Expect("NETWORK UP", "1.BITRATE 8M");
  Press(PanelEmulator::kNewUp);
  // Up from entry 1 goes to the last of the eleven entries, and Down from there returns to 1.
  Expect("NETWORK UP", "11.RECONNECT");
  Press(PanelEmulator::kNewDown);
  Expect("NETWORK UP", "1.BITRATE 8M");
}

TEST_F(LcdMenuNavigation, EscInTheMainListBlanksAndTheNextKeyReturnsThere) {
  Press(PanelEmulator::kNewEnter);
  Press(PanelEmulator::kNewDown);
  Expect("ENCODER MENU", "2.ENCODER");
  Press(PanelEmulator::kNewEsc);
  EXPECT_TRUE(LcdIsIdle());
  Expect("", "");
  // If this key also moved the cursor, the panel would show "1.NETWORK UP" instead of the entry
  // left by Esc.
  Press(PanelEmulator::kNewUp);  // only leaves idle mode
  Expect("ENCODER MENU", "2.ENCODER");
}

TEST_F(LcdMenuNavigation, TheVersionViewShowsItsCaptionAndIsRedrawn) {
  Press(PanelEmulator::kNewEnter);
  // Six steps from entry 1 reach entry 7.
  for (int i = 0; i < 6; ++i) Press(PanelEmulator::kNewDown);
  Expect("ENCODER MENU", "7.INFO");
  Press(PanelEmulator::kNewEnter);
  Expect("INFO V1", "1.VERSION V1");  // INFO has no value of its own: the entry's stands in
  Press(PanelEmulator::kNewEnter);
  // Inside the view the numbered caption becomes the heading and the value stands alone on the
  // second line.
  Expect("1.VERSION", "V1");
  Press(PanelEmulator::kNewDown);  // the view has one entry: it stays
  Expect("1.VERSION", "V1");
  {
    // The block must end before the wait below: the redraw reads the version under this mutex and
    // would block if the test still held it.
    std::lock_guard<std::mutex> lock(g_menuTestMutex);
    g_menuTestVersion = "V2";
  }
  EXPECT_TRUE(rig_.panel.WaitLine(1, "V2              "));  // without a key: the timed redraw
  Press(PanelEmulator::kNewEnter);  // performs action 0
  EXPECT_EQ(Actions().back(), 0);
  Press(PanelEmulator::kNewEsc);
  Expect("INFO V2", "1.VERSION V2");
}

TEST_F(LcdMenuNavigation, SetStereoAsksForTheRestartAndEscLeavesWithoutIt) {
  Press(PanelEmulator::kNewEnter);
  Press(PanelEmulator::kNewDown);
  Press(PanelEmulator::kNewEnter);  // ENCODER
  Press(PanelEmulator::kNewDown);
  Press(PanelEmulator::kNewEnter);  // AUDIO
  // Eight steps from entry 1 reach entry 9, SET STEREO.
  for (int i = 0; i < 8; ++i) Press(PanelEmulator::kNewDown);
  Expect("AUDIO", "9.SET STEREO");
  Press(PanelEmulator::kNewEnter);
  // A confirmation is drawn without an entry number: its first line is the question and its second
  // the entry's text as it stands.
  Expect("RESTART NOW ?", "ENT-YES  ESC-NO ");
  Press(PanelEmulator::kNewEsc);
  Expect("AUDIO", "9.SET STEREO");
  // Action 1026 is performed when Enter opens the question, not when it is confirmed. Leaving with
  // Esc only spares the restart, which would have added 8006.
  EXPECT_EQ(Actions(), (std::vector<int>{2, 3, 1026}));
}

TEST_F(LcdMenuNavigation, EnterOnAnActionShowsPleaseWaitWhileItRuns) {
  static std::atomic<bool> sawPleaseWait{false};
  // Static variables can be used in a lambda without a capture, so it can be installed in place of
  // MenuTestAction. The pointer is set again on each run because each run has its own rig.
  static PanelEmulator* panel = nullptr;
  panel = &rig_.panel;
  SetLcdMenuCallbacks([](int id) { if (id == 7007) sawPleaseWait = panel->Line(0) == "PLEASE WAIT     "; },
                      MenuTestValue);
  Press(PanelEmulator::kNewEnter);
  Press(PanelEmulator::kNewEnter);  // NETWORK
  Press(PanelEmulator::kNewUp);     // RECONNECT
  // Cleared just before the last Enter, so the text searched for below can only come from
  // performing RECONNECT.
  rig_.panel.ClearReceived();
  Press(PanelEmulator::kNewEnter);
  // Searches the raw bytes rather than the display, because the menu has been drawn over the
  // message by the time the key press is finished.
  const std::vector<uint8_t> sent = rig_.panel.Received();
  const std::string text(sent.begin(), sent.end());
  EXPECT_NE(text.find("PLEASE WAIT"), std::string::npos);
  Expect("NETWORK UP", "11.RECONNECT");
}

TEST_F(LcdMenuNavigation, AnEmptyRebuiltListKeepsTheIndexAtZero) {
  {
    LcdMenuHold hold;
    // The list is rewritten in place under the hold, since the key reader may be using the same
    // entries.
    LcdMenuEntry* adapters = LcdAdaptersList();
    // An empty text is still an entry, unlike the null text after it, which ends the list. The
    // menu therefore has one line to show, with a number and no caption.
    adapters[0] = {"", nullptr, 7002, nullptr};
    adapters[1] = {nullptr, nullptr, 0, nullptr};
  }
  Press(PanelEmulator::kNewEnter);
  Press(PanelEmulator::kNewEnter);  // NETWORK
  for (int i = 0; i < 9; ++i) Press(PanelEmulator::kNewDown);
  Expect("NETWORK UP", "10.NET ADAPTERS");
  Press(PanelEmulator::kNewEnter);
  Expect("NET ADAPTERS", "1. ");
  // With a single entry, Up and Down both wrap back to it, so the number has to stay 1.
  Press(PanelEmulator::kNewUp);
  Expect("NET ADAPTERS", "1. ");
  Press(PanelEmulator::kNewDown);
  Expect("NET ADAPTERS", "1. ");
  {
    LcdMenuHold hold;
    // Puts the terminator back into the first place, because the list outlives this test and later
    // ones use the same tree.
    LcdAdaptersList()[0] = {nullptr, nullptr, 0, nullptr};
  }
}

}  // namespace
