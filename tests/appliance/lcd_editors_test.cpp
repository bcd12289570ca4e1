/*
 * Tests the address and number editors by typing keys on an emulated panel and reading back the
 * result, the value and the display. The editors work only on the thread that reads the keys, so
 * the fixture steers the menu to RECONNECT and lets a menu callback start the editor there. A test
 * fills EditorRun, queues the key that performs the entry followed by the keys for the editor,
 * waits until they are taken and then checks EditorRun. Further tests call the editors from
 * another thread, stop the panel during an edit, and check the digit stepping alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "appliance/LcdEditors.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"

namespace {

// What the editor action does when the menu performs "RECONNECT", and what it got.
struct EditorRun {
  // Chooses the editor: the address fields are used when true, the number fields when false.
  bool ip = true;
  uint32_t address = 0;
  int32_t number = 0;
  int32_t minimum = 0;
  int32_t maximum = 0;
  int startAtLastDigit = 0;
  // Written on the key reader's thread and read by the test, hence atomic. The value -99 is
  // neither accepted (1) nor cancelled (0), so it shows that no editor has finished.
  std::atomic<int> result{-99};
  std::string line2;  // line 2 as the editor left it
};

// The menu callback receives only an id, so it finds the test's data and panel through these
// globals.
EditorRun* g_editorRun = nullptr;
PanelEmulator* g_editorPanel = nullptr;

void EditorTestAction(int id) {
  if (id != 7007 || !g_editorRun) return;
  EditorRun& run = *g_editorRun;
  const int result = run.ip ? LcdEditIpAddress(&run.address, nullptr)
                            : LcdEditNumber(&run.number, "PORT:", run.minimum, run.maximum, run.startAtLastDigit);
  // The line is saved before the result is stored, so a test that sees the new result also sees
  // the matching line.
  run.line2 = g_editorPanel->Line(1);
  run.result = result;
}

// U, D, E and X stand for up, down, ENT and ESC. Any other letter is dropped silently, so a typing
// mistake shortens the key sequence.
std::vector<uint8_t> EditorKeyBytes(const std::string& keys) {
  std::vector<uint8_t> bytes;
  for (const char key : keys) {
    switch (key) {
      case 'U': bytes.push_back(PanelEmulator::kNewUp); break;
      case 'D': bytes.push_back(PanelEmulator::kNewDown); break;
      case 'E': bytes.push_back(PanelEmulator::kNewEnter); break;
      case 'X': bytes.push_back(PanelEmulator::kNewEsc); break;
      default: break;
    }
  }
  return bytes;
}

class LcdEditors : public ::testing::Test {
 protected:
  // The steps use fatal checks, since keys sent from the wrong menu position would perform some
  // other entry.
  void SetUp() override {
    ASSERT_FALSE(rig_.panel.SlaveName().empty());
    g_editorPanel = &rig_.panel;
    g_editorRun = &run_;
    rig_.Start();
    SetLcdMenuCallbacks(EditorTestAction, nullptr);
    ASSERT_TRUE(rig_.panel.WaitPolls(0, 1));
    // Onto NETWORK::RECONNECT, whose action runs the editor.
    ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewEnter));
    ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewEnter));
    ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewUp));
    ASSERT_TRUE(rig_.panel.WaitLine(1, "11.RECONNECT    "));
  }
  // The panel is closed first, which ends an editor that is still running; only then is the
  // pointer it works through cleared.
  void TearDown() override {
    CloseLCD1();
    g_editorRun = nullptr;
  }
  // ENT performs the action; the keys then go to the editor, which ends with the last of them.
  void RunEditor(const std::string& keys) {
    // Drops the bytes of earlier steps, so that Received covers this run alone.
    rig_.panel.ClearReceived();
    rig_.panel.QueueKeys(EditorKeyBytes("E" + keys));
    ASSERT_TRUE(rig_.panel.WaitQueuedKeysTaken());
  }
  PanelRig rig_;
  EditorRun run_;
};

TEST_F(LcdEditors, KeysStepMoveAcceptAndCancel) {
  // Four octets of three digits: ENT moves on one digit at a time and the twelfth accepts the
  // address.
  const std::string accept12(12, 'E');
  // A digit steps round until the whole value fits its range. UP on the hundreds of 255 passes 355
  // to 955 and lands on 055; DOWN on the thousands of 1770 passes 0770 and 9770 to 5770 and lands
  // on 4770. After a cancel the display shows the edited digits, but the caller's value is
  // unchanged.
  const struct {
    const char* what;
    bool ip;
    uint32_t address;
    int32_t number;
    int32_t minimum, maximum;
    // With 1 the cursor begins on the last digit, so a single ENT accepts; with 0 a four-digit
    // port needs four.
    int startAtLastDigit;
    std::string keys;
    int result;
    uint32_t addressAfter;
    int32_t numberAfter;
    const char* line2;
  } cases[] = {
      {"255 UP hundreds, ESC cancels", true, 0xFF000000, 0, 0, 0, 0, "UX", 0, 0xFF000000, 0, "055.000.000.000 "},
      {"199 UP hundreds, accepted", true, 0xC7010203, 0, 0, 0, 0, "U" + accept12, 1, 0x63010203, 0,
       "099.001.002.003 "},
      {"250 UP units, then cancelled", true, 0xFA000000, 0, 0, 0, 0, "EEUXXX", 0, 0xFA000000, 0,
       "251.000.000.000 "},
      {"255 UP units of the last octet", true, 0xFFFFFFFF, 0, 0, 0, 0, std::string(11, 'E') + "UE", 1,
       0xFFFFFFFA, 0, "255.255.255.250 "},
      {"0 DOWN units, then cancelled", true, 0x00000000, 0, 0, 0, 0, "EEDXXX", 0, 0x00000000, 0,
       "009.000.000.000 "},
      {"ESC back into the octet before, then cancel", true, 0x01020304, 0, 0, 0, 0, "EEEXUXXX", 0, 0x01020304, 0,
       "002.002.003.004 "},
      {"port UP first digit", false, 0, 1770, 1700, 5000, 0, "UEEEE", 1, 0, 2770, "2770            "},
      {"port DOWN first digit", false, 0, 1770, 1700, 5000, 0, "DEEEE", 1, 0, 4770, "4770            "},
      {"port UP second digit", false, 0, 1770, 1700, 5000, 0, "EUEEE", 1, 0, 1870, "1870            "},
      {"port DOWN second digit", false, 0, 1770, 1700, 5000, 0, "EDEEE", 1, 0, 1970, "1970            "},
      {"port ESC on the first digit", false, 0, 1770, 1700, 5000, 0, "X", 0, 0, 1770, "1770            "},
      {"8000 kept after ten steps, from the last digit", false, 0, 8000, 1700, 5000, 1, "UE", 1, 0, 8000,
       "8000            "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    run_.ip = c.ip;
    run_.address = c.address;
    run_.number = c.number;
    run_.minimum = c.minimum;
    run_.maximum = c.maximum;
    run_.startAtLastDigit = c.startAtLastDigit;
    // Reset for each row, otherwise the result of the row before could pass for this one.
    run_.result = -99;
    RunEditor(c.keys);
    EXPECT_EQ(run_.result.load(), c.result);
    if (c.ip) {
      EXPECT_EQ(run_.address, c.addressAfter);
    } else {
      EXPECT_EQ(run_.number, c.numberAfter);
    }
    EXPECT_EQ(run_.line2, c.line2);
  }
}

TEST_F(LcdEditors, CursorAndDigitBytes) {
  run_.ip = true;
  run_.address = 0xFF000000;
  RunEditor("EUXX");  // tens of 255: 265 to 295 are too big, 205 is the first that fits
  EXPECT_EQ(run_.result.load(), 0);
  // Polls are mixed in with the editor's output at no fixed place, so they are taken out before
  // the byte order is compared.
  const std::vector<uint8_t> sent = PanelEmulator::WithoutPolls(rig_.panel.Received());
  const std::vector<uint8_t> expected = {
      0xFE, 0xC0, 0xFE, 0x0D,                          // cursor on column 0
      0xFE, 0xC1, 0xFE, 0x0D,                          // ENT: column 1
      0xFE, 0xC1, '0',  0xFE, 0xC1, 0xFE, 0x0D,        // UP: the new digit, the cursor again
      0xFE, 0xC0, 0xFE, 0x0D,                          // ESC: column 0
  };
  // Searches for the sequence as one unbroken run, leaving open what is sent before and after it.
  EXPECT_NE(std::search(sent.begin(), sent.end(), expected.begin(), expected.end()), sent.end());
  EXPECT_TRUE(rig_.panel.CursorShown());
}

// The test's own thread is not the key reader. Both calls must return the same 0 as a cancel, and
// leave the values alone.
TEST_F(LcdEditors, AnotherThreadGetsZeroWithoutTouchingThePanel) {
  rig_.panel.ClearReceived();
  uint32_t address = 0x0A000275;
  int32_t port = 1770;
  EXPECT_EQ(LcdEditIpAddress(&address, nullptr), 0);
  EXPECT_EQ(LcdEditNumber(&port, nullptr, 1700, 5000, 0), 0);
  EXPECT_EQ(address, 0x0A000275u);
  EXPECT_EQ(port, 1770);
  const std::vector<uint8_t> sent = PanelEmulator::WithoutPolls(rig_.panel.Received());
  // The pair that closes each cursor move in the byte test above; finding none shows that no
  // cursor was placed.
  const std::vector<uint8_t> blink = {0xFE, 0x0D};
  EXPECT_EQ(std::search(sent.begin(), sent.end(), blink.begin(), blink.end()), sent.end());
}

TEST_F(LcdEditors, StoppingThePanelEndsARunningEditorAsCancelled) {
  run_.ip = false;
  run_.number = 1770;
  run_.minimum = 1700;
  run_.maximum = 5000;
  // ENT starts the editor and UP changes a digit, which leaves it waiting for another key when the
  // panel is closed.
  rig_.panel.QueueKeys(EditorKeyBytes("EU"));  // the second key is taken by the editor
  ASSERT_TRUE(rig_.panel.WaitQueuedKeysTaken());
  CloseLCD1();
  // Read straight after the close, so CloseLCD1 has to wait until the editor has returned. The
  // digit already changed must not reach the number.
  EXPECT_EQ(run_.result.load(), 0);
  EXPECT_EQ(run_.number, 1770);
  EXPECT_FALSE(LcdPortIsOpen());
}

TEST(LcdEditorsWithoutPort, OffTheKeyReaderEndAtOnceWithZero) {
  PanelRig rig;
  rig.Start(1, 0);
  uint32_t address = 0x01020304;
  int32_t port = 1770;
  // The caller sees a plain cancel here too: 0, with its value as it was.
  EXPECT_EQ(LcdEditIpAddress(&address, "T"), 0);
  EXPECT_EQ(LcdEditNumber(&port, "T", 1700, 5000, 1), 0);
  EXPECT_EQ(address, 0x01020304u);
  EXPECT_EQ(port, 1770);
}

TEST(LcdEditorDigits, StepTable) {
  // The weight picks the digit, 1 for units and 1000 for thousands. From 8000 the thousands step
  // past 9000, 0 and 1000 to 2000, the first value from 1700 to 5000. With units no step fits and
  // 8000 stays. In the last row a leading 3 would exceed 32 bits, so the digit has to wrap to 0
  // without overflowing.
  const struct {
    int32_t value, weight;
    bool up;
    int32_t minimum, maximum, expected;
  } cases[] = {
      {255, 100, true, 0, 255, 55},    {199, 100, true, 0, 255, 99},    {250, 1, true, 0, 255, 251},
      {255, 1, true, 0, 255, 250},     {0, 1, false, 0, 255, 9},        {1770, 1000, true, 1700, 5000, 2770},
      {1770, 1000, false, 1700, 5000, 4770}, {1770, 100, true, 1700, 5000, 1870},
      {1770, 100, false, 1700, 5000, 1970},  {8000, 1, true, 1700, 5000, 8000},
      {8000, 1000, true, 1700, 5000, 2000}, {2147483647, 1000000000, true, 0, 2147483647, 147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LcdStepDigit(c.value, c.weight, c.up, c.minimum, c.maximum), c.expected)
        << c.value << " weight " << c.weight << (c.up ? " up" : " down");
  }
  // Zero still takes one digit, so there is a place for the cursor.
  EXPECT_EQ(LcdDecimalDigits(0), 1);
  EXPECT_EQ(LcdDecimalDigits(9), 1);
  EXPECT_EQ(LcdDecimalDigits(5000), 4);
  EXPECT_EQ(LcdDecimalDigits(2147483647), 10);
}

}  // namespace
