/*
 * Checks how command-line options change the stored settings and the bitrate in force. Each test
 * hands its words to Apply, which parses them, runs ApplyCommandLine and returns its result, the
 * pass limit; the test then reads the store, TargetBitrateKbps or the timing file's descriptor.
 * Where a test needs a second clean start it calls SetUp by hand, because the framework runs it
 * only once per test.
 */
#include <string>
#include <vector>

#include "ControlTestSupport.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "control/CommandLineOverrides.h"
#include "control/StreamControl.h"
#include "framework/xml/Profile.h"

namespace {

class CommandLineOverrides : public ControlTest {
 protected:
  int Apply(std::vector<std::string> words) { return ApplyCommandLine(commandLine_.Parse(std::move(words))); }

  TestCommandLine commandLine_;
};

TEST_F(CommandLineOverrides, WithoutOptionsTheAlwaysKeysExist) {
  EXPECT_EQ(Apply({}), 0);
  EXPECT_EQ(Stored("Multiplex"), "0");
  EXPECT_EQ(Stored("DecoderIP"), "192.168.1.5");
  EXPECT_EQ(Stored("udp_port"), "1770");
  EXPECT_EQ(Stored("BufferSuze"), "0.8");
  EXPECT_EQ(Stored("Meta_GPS_X"), "");
  EXPECT_EQ(Stored("Meta_GPS_Y"), "");
  EXPECT_FALSE(IsStored("UseMPUDP"));
  EXPECT_FALSE(IsStored("Meta_Network1"));
  EXPECT_EQ(TargetBitrateKbps.load(), 3000);
}

TEST_F(CommandLineOverrides, StoredValuesAreWrittenBack) {
  g_ProfSect.SetString("DecoderIP", "127.0.0.9");
  g_ProfSect.SetInt("udp_port", 1790);
  g_ProfSect.SetString("BufferSuze", "1.5");
  g_ProfSect.SetInt("TargetBitrate", 5000);
  Apply({});
  EXPECT_EQ(Stored("DecoderIP"), "127.0.0.9");
  EXPECT_EQ(Stored("udp_port"), "1790");
  EXPECT_EQ(Stored("BufferSuze"), "1.5");
  EXPECT_EQ(TargetBitrateKbps.load(), 5000);
}

TEST_F(CommandLineOverrides, OptionTable) {
  struct Case {
    std::vector<std::string> words;
    const char* key;
    const char* stored;
  };
  // Ports are brought into 1..65535, so 0 becomes 1 and 99999 becomes 65535, and 0x700 is read as
  // hexadecimal, 7 * 256 = 1792. With -zarp and -upd together -upd wins in either order, unless
  // -zarpm is given too. An option without its value falls back to a fixed text, such as 200 for
  // -ack.
  const Case cases[] = {
      {{"-port", "0"}, "udp_port", "1"},
      {{"-port", "99999"}, "udp_port", "65535"},
      {{"-port", "0x700"}, "udp_port", "1792"},
      {{"-dip", "127.0.0.3"}, "DecoderIP", "127.0.0.3"},
      {{"-multiplex", "1"}, "Multiplex", "1"},
      {{"-zarp", "-upd"}, "UseMPUDP", "0"},
      {{"-upd", "-zarp"}, "UseMPUDP", "0"},
      {{"-zarp"}, "UseMPUDP", "1"},
      {{"-zarp", "-upd", "-zarpm"}, "UseMPUDP", "1"},
      {{"-zarpm"}, "ManualZarp", "1"},
      {{"-zarpm", "3"}, "ManualZarp", "3"},
      {{"-cwndmin", "50", "-cwndmax", "90"}, "MPUDP_CWND_MIN", "50"},
      {{"-cwndmin", "50", "-cwndmax", "90"}, "MPUDP_CWND_MAX", "90"},
      {{"-ack"}, "MPUDP_ACK_TO", "200"},
      {{"-rttx", "4"}, "JITTER_RTT_X", "4"},
      {{"-j2"}, "JITTER2_PERCENT", "40"},
      {{"-delay", "2.5"}, "BufferSuze", "2.5"},
      {{"-delay"}, "BufferSuze", "0.8"},
      {{"-drm"}, "Meta_Network1", "kelvarion"},
      {{"-int3", "eth1"}, "int3", "eth1"},
      {{"-intskip2"}, "intskip2", "none"},
  };
  for (const Case& c : cases) {
    SetUp();
    Apply(c.words);
    EXPECT_EQ(Stored(c.key), c.stored) << c.words[0];
  }
}

TEST_F(CommandLineOverrides, BitrateIsMadeCurrentUncorrectedAndNotStored) {
  Apply({"-bitrate", "8"});
  // 8 lies below the 16 kbps floor that the settings' own range message names, so it shows that
  // the option's number is used as given.
  EXPECT_EQ(TargetBitrateKbps.load(), 8);
  EXPECT_FALSE(IsStored("TargetBitrate"));
}

TEST_F(CommandLineOverrides, StoredTargetBitrateReplacesTheOptionAtTheFirstRebuild) {
  SetStream(1920, 1080, 25000);
  g_ProfSect.SetInt("TargetBitrate", 5000);
  Apply({"-bitrate", "8000"});
  EXPECT_EQ(TargetBitrateKbps.load(), 8000);
  LoadNetworkSettings();
  EXPECT_EQ(TargetBitrateKbps.load(), 5000);

  // The second half starts with no stored bitrate: now the rebuild keeps the option's 8000 and
  // writes it to the store, where before the stored 5000 replaced it.
  SetUp();
  SetStream(1920, 1080, 25000);
  Apply({"-bitrate", "8000"});
  LoadNetworkSettings();
  EXPECT_EQ(TargetBitrateKbps.load(), 8000);
  EXPECT_EQ(Stored("TargetBitrate"), "8000");
}

TEST_F(CommandLineOverrides, PassLimit) {
  EXPECT_EQ(Apply({"-ttl", "3"}), 3);
  EXPECT_EQ(Apply({"-ttl", "-1"}), -1);
  // The command-line check refuses a missing or non-numeric value, but the override reads the
  // words on its own and gives 0 for both.
  EXPECT_EQ(Apply({"-ttl"}), 0);
  EXPECT_EQ(Apply({"-ttl", "abc"}), 0);
}

TEST_F(CommandLineOverrides, TimingFileIsCreatedAndNotTruncated) {
  TempDir dir;
  const std::string path = dir.File("timing.txt");
  ASSERT_TRUE(WriteWholeFile(path, "kept"));
  Apply({"-proc", path});
  EXPECT_GE(TimingFileDescriptor(), 0);
  // The file is closed before it is read back; the descriptor must then be -1 again.
  CloseTimingFile();
  EXPECT_EQ(ReadWholeFile(path), "kept");
  EXPECT_EQ(TimingFileDescriptor(), -1);
}

}  // namespace
