/*
 * Tests the LCD panel driver against an emulated panel, from the exact bytes of start-up and line
 * writes through key decoding and the choice of the device to status lines and closing. Some tests
 * call the driver's functions directly on an opened port, while others start the whole interface,
 * whose key reader polls in the background. Because the emulator reads asynchronously, the tests
 * wait for a poll count, a line or a byte count before they compare. Clearing the received bytes
 * at a chosen moment limits a check to what is sent afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "PanelRig.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdPanel.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes PanelLineBytes(int line, const std::string& shown) {
  Bytes bytes = {0xFE, 0x02, 0xFE, static_cast<uint8_t>(line == 0 ? 0x80 : 0xC0)};
  bytes.reserve(bytes.size() + shown.size());
  bytes.insert(bytes.end(), shown.begin(), shown.end());
  return bytes;
}

// Whether the byte stream holds the sequence.
bool PanelBytesContain(const Bytes& bytes, const Bytes& sequence) {
  // An empty sequence is found in any stream that has at least one byte.
  return std::search(bytes.begin(), bytes.end(), sequence.begin(), sequence.end()) != bytes.end();
}

TEST(LcdPanel, StartUpSendsFunctionSetClearAndTheGlyphTable) {
  PanelRig rig;
  ASSERT_FALSE(rig.panel.SlaveName().empty());
  rig.Start();
  ASSERT_TRUE(rig.panel.WaitPolls(0, 1));
  Bytes expected = {0xFE, 0x28, 0xFE, 0x28, 0xFE, 0x01};
  std::array<uint8_t, 64> glyphs{};
  for (int k = 0; k < 64; ++k) {
    glyphs[k] = LcdGlyphRow(k / 8, k % 8);
    // Every glyph byte goes out with its own address: k = 10 is glyph 1, row 2, sent to 0x4A. The
    // whole expected start is 6 + 64 * 3 = 198 bytes.
    expected.insert(expected.end(), {0xFE, static_cast<uint8_t>(0x40 + k), glyphs[k]});
  }
  const Bytes received = rig.panel.Received();
  // Fatal, because the next check forms an iterator 198 bytes in, which a shorter stream would not
  // have.
  ASSERT_GE(received.size(), expected.size());
  // Only the beginning is compared, as key requests from the running reader follow it.
  EXPECT_EQ(Bytes(received.begin(), received.begin() + expected.size()), expected);
  EXPECT_EQ(rig.panel.GlyphRam(), glyphs);
  // Spot checks of the table itself: frame with two filled columns, empty frame, left bar.
  EXPECT_EQ(LcdGlyphRow(2, 1), 0x18);
  EXPECT_EQ(LcdGlyphRow(6, 3), 0x00);
  // A glyph row is five pixels wide, so 0x1F, binary 11111, is a full row: the bottom edge of the
  // frame.
  EXPECT_EQ(LcdGlyphRow(6, 7), 0x1F);
  EXPECT_EQ(LcdGlyphRow(7, 0), 0x10);
}

TEST(LcdPanel, LineWritesHomeAddressAndAtMostSixteenCharacters) {
  const struct {
    int line;
    bool show;  // LcdShowLine (formatted, padded) or LcdWriteLine (as given)
    const char* text;
    const char* sent;
  } cases[] = {
      {0, false, "ABC", "ABC"},
      {1, false, "0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
      {0, true, "ABC", "ABC             "},
      {1, true, "0123456789ABCDEFGHIJ", "0123456789ABCDEF"},
      {1, true, "", "                "},
  };
  PanelRig rig;
  ASSERT_TRUE(rig.OpenPortOnly());
  for (const auto& c : cases) {
    // Each case starts from an empty record, since the bytes are compared as a whole.
    rig.panel.ClearReceived();
    if (!c.show) {
      LcdWriteLine(c.text, c.line);
    } else if (c.line == 0) {
      // The text goes in as an argument because this function formats; a percent sign in the text
      // itself would be read as a conversion.
      LcdShowLine1("%s", c.text);
    } else {
      LcdShowLine2("%s", c.text);
    }
    const Bytes expected = PanelLineBytes(c.line, c.sent);
    // The emulator reads asynchronously.
    EXPECT_TRUE(Eventually([&] { return rig.panel.Received().size() >= expected.size(); }));
    // The wait above ends at the expected length or beyond it, so the comparison for equality also
    // catches surplus bytes that have arrived.
    EXPECT_EQ(rig.panel.Received(), expected) << c.text;
  }
}

TEST(LcdPanel, KeyReportsDecodeByPanelGeneration) {
  const struct {
    int newPanel;
    uint8_t first;
    uint8_t key;
    int code;
  } cases[] = {
      {1, 0xFD, 0xB7, kLcdKeyEsc},  {1, 0xFD, 0xBB, kLcdKeyEnter}, {1, 0xFD, 0xBE, kLcdKeyUp},
      {1, 0xFD, 0xBD, kLcdKeyDown}, {1, 0xFD, 0xBF, kLcdKeyNone},  {1, 0xFD, 0xB0, kLcdKeyNone},
      {1, 0xFD, 0x4E, kLcdKeyNone}, {1, 0xFC, 0xB7, kLcdKeyNone},  {0, 0xFD, 0x4E, kLcdKeyEsc},
      {0, 0xFD, 0x4B, kLcdKeyEnter}, {0, 0xFD, 0x4D, kLcdKeyUp},   {0, 0xFD, 0x47, kLcdKeyDown},
      {0, 0xFD, 0x4F, kLcdKeyNone}, {0, 0xFD, 0xB7, kLcdKeyNone},  {0, 0xFD, 0x41, kLcdKeyNone},
  };
  for (const auto& c : cases) {
    const uint8_t report[2] = {c.first, c.key};
    EXPECT_EQ(LcdDecodeKeyReport(report, 2, c.newPanel), c.code) << std::hex << int(c.key);
    // One byte is not a full report and must give no key, even when that byte is the right first
    // one.
    EXPECT_EQ(LcdDecodeKeyReport(report, 1, c.newPanel), kLcdKeyNone);
  }
  // Through the port: the request goes out and the emulated panel's answer is decoded.
  for (int newPanel : {1, 0}) {
    PanelRig rig;
    ASSERT_TRUE(rig.OpenPortOnly(newPanel));
    for (const auto& c : cases) {
      // The emulator is given only the key byte, so the row with another first byte is covered by
      // the direct decoding alone.
      if (c.newPanel != newPanel || c.first != 0xFD) continue;
      rig.panel.SetKey(c.key);
      EXPECT_EQ(LcdPollKey(), c.code) << std::hex << int(c.key);
    }
    // A slow answer is still the key: read as "no key" it would release a held key, and the next
    // answer would press it again.
    rig.panel.SetAnswerDelay(std::chrono::milliseconds(300));
    rig.panel.SetKey(newPanel ? PanelEmulator::kNewDown : PanelEmulator::kOldDown);
    EXPECT_EQ(LcdPollKey(), kLcdKeyDown);
    rig.panel.SetAnswerDelay(std::chrono::milliseconds(0));
    // Taken before the panel goes silent, so that the count going up by one proves the request was
    // sent although no answer came.
    const int polls = rig.panel.Polls();
    rig.panel.SetSilent(true);
    EXPECT_EQ(LcdPollKey(), kLcdKeyNone);  // a silent panel is "no key", not a hang
    EXPECT_EQ(rig.panel.Polls(), polls + 1);
  }
}

TEST(LcdPanel, PathFileNamesTheDeviceOrLeavesTheFallback) {
  const struct {
    const char* contents;
    // The size is passed separately because the contents may hold zero bytes: the tab, ten
    // characters of path and two zeros make 13.
    size_t size;
    const char* path;
  } cases[] = {
      {"  /dev/pts/7 \r\n", 15, "/dev/pts/7"},
      {"\t/dev/ttyS1\0\0", 13, "/dev/ttyS1"},
      {"ab", 2, "FALLBACK"},
      {"", 0, "FALLBACK"},
      {" \r\n", 3, ""},
  };
  for (const auto& c : cases) {
    char path[32];
    // The cases show where the fallback ends: contents of up to two bytes leave it in place, while
    // three blanks count as a path and are trimmed to an empty one.
    LcdDevicePathFromFile(c.contents, c.size, "FALLBACK", path, sizeof(path));
    EXPECT_STREQ(path, c.path) << c.contents;
  }
  char small[5];
  LcdDevicePathFromFile("/dev/ttyUSB0", 12, "", small, sizeof(small));
  // The five-byte buffer takes four characters and the terminator; a longer path is cut, not
  // written past the end.
  EXPECT_STREQ(small, "/dev");
}

TEST(LcdPanel, PathFileWithBlanksOpensTheBarePathAndATwoByteOneTheFallback) {
  PanelRig rig;
  LogCapture log;
  rig.WritePathFile("  " + rig.panel.SlaveName() + " \r\n");
  // The fallback does not exist, so a result of 0 shows that the trimmed path from the file was
  // opened.
  EXPECT_EQ(LcdOpenPort("/nonexistent/fallback"), 0);
  EXPECT_TRUE(LcdPortIsOpen());
  EXPECT_TRUE(log.Contains("LCD: open: \"" + rig.panel.SlaveName() + "\""));
  rig.WritePathFile("ab");
  // Two bytes are too short for a path, so the outcome now depends on the fallback: 0 with the
  // panel's device and 1 with a missing one.
  EXPECT_EQ(LcdOpenPort(rig.panel.SlaveName().c_str()), 0);
  EXPECT_EQ(LcdOpenPort("/nonexistent/fallback"), 1);
  EXPECT_FALSE(LcdPortIsOpen());
  EXPECT_TRUE(log.Contains("serial port for LCD open err"));
  unlink((rig.root.Path() + kLcdPortPathFile).c_str());
  // With no path file the call fails although its fallback names a device that opened before; the
  // fallback serves only a file that is too short.
  EXPECT_EQ(LcdOpenPort(rig.panel.SlaveName().c_str()), 1);
  EXPECT_TRUE(log.Contains("serial port for LCD err 2 - "));
}

TEST(LcdPanel, WithoutAnyPortTheProgramRunsOnAndLogsTheAttempts) {
  PanelRig rig;
  LogCapture log;
  rig.WritePathFile("/nonexistent/panel");
  rig.Start();
  EXPECT_FALSE(LcdPortIsOpen());
  EXPECT_TRUE(log.Contains("Warning: Cannot open port LCD port #2."));
  EXPECT_FALSE(log.Contains("LCD interface has been initialized"));
  LcdPrintLine1("still accepted");
  // Closing returns 1 even when no port was ever opened.
  EXPECT_EQ(EncCloseLCD(0, 1), 1);
  EXPECT_TRUE(log.Contains("EncCloseLCD end"));
}

TEST(LcdPanel, UseLcdZeroAcceptsPostsAndWritesNothing) {
  PanelRig rig;
  rig.Start(1, 0);
  LcdPrintLine1("POSTED");
  EXPECT_FALSE(LcdPortIsOpen());
  // Called directly, so that the post has its chance to be written without waiting for a reader.
  LcdShowStatusLines();
  EXPECT_TRUE(rig.panel.Received().empty());
}

class LcdStatusLines : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(rig_.panel.SlaveName().empty());
    rig_.Start();
    // The reader has to be polling before a test posts a text or presses a key.
    ASSERT_TRUE(rig_.panel.WaitPolls(0, 1));
  }
  PanelRig rig_;
};

TEST_F(LcdStatusLines, TheIdlePanelShowsTheLastPostOfEachLine) {
  LcdPrintLine1("LINE ONE");
  LcdPrintLine2("a status text longer than sixteen");
  EXPECT_TRUE(rig_.panel.WaitLine(0, "LINE ONE        "));
  EXPECT_TRUE(rig_.panel.WaitLine(1, "a status text lo"));
}

TEST_F(LcdStatusLines, OfTwoPostsBeforeIdleOnlyTheSecondShows) {
  ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewDown));  // the menu opens
  ASSERT_FALSE(LcdIsIdle());
  LcdPrintLine1("FIRST");
  LcdPrintLine1("SECOND");
  // Dropped before Esc, so the record below holds all that is sent on the way back to idle.
  rig_.panel.ClearReceived();
  ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewEsc));
  EXPECT_TRUE(LcdIsIdle());
  EXPECT_TRUE(rig_.panel.WaitLine(0, "SECOND          "));
  const Bytes sent = rig_.panel.Received();
  // Looks at the bytes, because a first text that was soon overwritten would not show in the final
  // line.
  EXPECT_FALSE(PanelBytesContain(sent, Bytes{'F', 'I', 'R', 'S', 'T'}));
}

TEST_F(LcdStatusLines, AnEqualTextWritesNothingUntilAMenuVisit) {
  LcdPrintLine1("SAME");
  ASSERT_TRUE(rig_.panel.WaitLine(0, "SAME            "));
  // Two more polls let the first write finish, so none of its bytes arrive after the clearing.
  ASSERT_TRUE(rig_.panel.WaitPolls(rig_.panel.Polls(), 2));
  rig_.panel.ClearReceived();
  LcdPrintLine1("SAME");
  ASSERT_TRUE(rig_.panel.WaitPolls(rig_.panel.Polls(), 3));
  // Key requests go on all the time and are filtered out; what is left has to be empty.
  EXPECT_TRUE(PanelEmulator::WithoutPolls(rig_.panel.Received()).empty());

  ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewEnter));  // menu
  EXPECT_NE(rig_.panel.Line(0), "SAME            ");
  ASSERT_TRUE(rig_.panel.Press(PanelEmulator::kNewEsc));  // idle again
  EXPECT_TRUE(rig_.panel.WaitLine(0, "SAME            "));
  // The menu has overwritten the line, so the unchanged text must be sent again in full.
  EXPECT_TRUE(PanelBytesContain(rig_.panel.Received(), PanelLineBytes(0, "SAME            ")));
}

TEST(LcdPanel, AFailedKeyRequestIsReportedAndLeavesIdleMode) {
  PanelRig rig;
  rig.Start();
  ASSERT_TRUE(rig.panel.WaitPolls(0, 1));
  ASSERT_TRUE(LcdIsIdle());
  rig.panel.HangUp();
  EXPECT_EQ(LcdPollKey(), kLcdKeyRequestFailed);
  // The reader runs into the same failure on its own thread, hence the wait rather than a single
  // check.
  EXPECT_TRUE(Eventually([] { return !LcdIsIdle(); }));
  EXPECT_EQ(EncCloseLCD(0, 1), 1);
}

TEST(LcdPanel, ASilentPanelStillClosesPromptly) {
  PanelRig rig;
  LogCapture log;
  // Set before the start, so the reader never gets an answer and has to close from within
  // unanswered polls.
  rig.panel.SetSilent(true);
  rig.Start();
  ASSERT_TRUE(rig.panel.WaitPolls(0, 2));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(EncCloseLCD(0, 1), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_FALSE(LcdPortIsOpen());
  EXPECT_TRUE(log.Contains("exit READ KEY"));
  EXPECT_FALSE(log.Contains("ACHTUNG"));
  // The panel is silent only in its answers: it still takes in the farewell text, which is sent
  // before the port closes.
  EXPECT_TRUE(rig.panel.WaitLine(0, "    SHUTDOWN    "));
  EXPECT_TRUE(rig.panel.WaitLine(1, "    ........    "));
}

}  // namespace
