// The encoder with a front panel on its serial port: an emulated panel on a pseudo-terminal that
// the port file names, in a /var/lib of the test's own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "common/Eventually.h"
#include "common/PanelEmulator.h"

namespace {

bool PanelLineHasText(PanelEmulator& panel, int line) { return panel.Line(line) != std::string(16, ' '); }

// The encoder playing the file source (a capture device that opens, so that the main loop's
// passes are not held up by rebuilds) with the emulated panel named by the port file.
struct EncoderWithPanel {
  PanelEmulator panel;
  TempDir varLib;
  EncoderProcess encoder{kFileSourceSettings};

  bool Prepare() {
    return !panel.SlaveName().empty() && mkdir(varLib.File("velmor").c_str(), 0755) == 0 &&
           WriteWholeFile(varLib.File("velmor/LCDPort1"), panel.SlaveName() + "\n") && WriteFileSourceClip(encoder) &&
           (encoder.SetPrivateVarLib(varLib.Path()), true);
  }
};

TEST(EncoderFrontPanel, ShowsStatusLinesOpensTheMenuAndWritesTheShutdownLines) {
  EncoderWithPanel rig;
  ASSERT_TRUE(rig.Prepare());
  PanelEmulator& panel = rig.panel;
  EncoderProcess& encoder = rig.encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "40"});

  // Start-up: function set twice, clear, then the glyphs; then the main loop's status lines.
  // The first poll comes once the encoder has started, which a loaded machine makes slow.
  ASSERT_TRUE(encoder.WaitUntil([&] { return panel.Polls() >= 1; }, kHangGuardWait)) << encoder.EndReport();
  const std::vector<uint8_t> received = panel.Received();
  const std::vector<uint8_t> start = {0xFE, 0x28, 0xFE, 0x28, 0xFE, 0x01, 0xFE, 0x40};
  ASSERT_GE(received.size(), start.size());
  EXPECT_EQ(std::vector<uint8_t>(received.begin(), received.begin() + start.size()), start);
  EXPECT_TRUE(encoder.WaitUntil([&] { return PanelLineHasText(panel, 0) && PanelLineHasText(panel, 1); }))
      << encoder.Output();

  // The first entry with the network value; the root entry above it repeats that value.
  ASSERT_TRUE(panel.Press(PanelEmulator::kNewDown));
  EXPECT_EQ(panel.Line(0), "ENCODER MENU IP-");
  EXPECT_EQ(panel.Line(1), "1.NETWORK IP-mod");

  ASSERT_TRUE(encoder.WaitForExit()) << encoder.Log().substr(encoder.Log().size() > 3000 ? encoder.Log().size() - 3000 : 0);
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  EXPECT_TRUE(panel.WaitLine(0, "    SHUTDOWN    "));
  EXPECT_TRUE(panel.WaitLine(1, "    ........    "));
  EXPECT_NE(encoder.Log().find("LCDC: LCD interface has been initialized"), std::string::npos) << encoder.Log();
}

// A menu entry chosen on the panel acts in the running program: "SET 5 Mbps" stores the bit rate,
// asks for a rebuild, and the BITRATE entry above it shows the new value.
TEST(EncoderFrontPanel, AnEntryChosenOnThePanelSetsTheBitrateAndAsksForARebuild) {
  EncoderWithPanel rig;
  ASSERT_TRUE(rig.Prepare());
  PanelEmulator& panel = rig.panel;
  EncoderProcess& encoder = rig.encoder;
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "3000"});
  // The first poll comes once the encoder has started, which a loaded machine makes slow.
  ASSERT_TRUE(encoder.WaitUntil([&] { return panel.Polls() >= 1; }, kHangGuardWait)) << encoder.EndReport();

  // Into the menu, into NETWORK, into BITRATE, and ENT on its first entry.
  for (const uint8_t key : {PanelEmulator::kNewDown, PanelEmulator::kNewEnter, PanelEmulator::kNewEnter}) {
    ASSERT_TRUE(panel.Press(key));
  }
  ASSERT_EQ(panel.Line(1), "1.SET 5 Mbps    ") << panel.Line(0);
  ASSERT_TRUE(panel.Press(PanelEmulator::kNewEnter));
  EXPECT_TRUE(panel.WaitLine(0, "BITRATE 5.0 Mbps")) << panel.Line(0);
  EXPECT_TRUE(encoder.WaitUntil([&] {
    return encoder.Log().find("RESTART-EVENT: Reason=\"Set Bitrate 0.5\", Code=1") != std::string::npos;
  }))
      << encoder.Log();
  EXPECT_NE(encoder.Log().find("LCDE: Encoder_LCD_PerfomAction done: 1035"), std::string::npos);
  // The store may follow the restart request.
  EXPECT_TRUE(encoder.WaitUntil([&] { return encoder.Settings().find("TargetBitrate=\"5120\"") != std::string::npos; }))
      << encoder.Settings();

  encoder.Signal(SIGINT);
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
}

TEST(EncoderFrontPanel, WithoutThePortFileRunsOnAndLogsTheFailedOpen) {
  TempDir varLib;
  EncoderProcess encoder;
  encoder.SetPrivateVarLib(varLib.Path());
  START_ENCODER_OR_SKIP(encoder, {"-ttl", "1"});
  ASSERT_TRUE(encoder.WaitForExit());
  EXPECT_EQ(encoder.ExitStatus(), 0) << encoder.Output();
  const std::string log = encoder.Log();
  EXPECT_NE(log.find("LCDC: serial port for LCD err 2 - "), std::string::npos) << log;
  EXPECT_NE(log.find("LCDC: Warning: Cannot open port LCD port #2."), std::string::npos) << log;
  EXPECT_NE(log.find("MAIN: Encoder close and finalization"), std::string::npos) << log;
}

}  // namespace
