/*
 * Drives the recording, encoder, stream and transport controls against a fake chain, then checks
 * what they leave behind. The fake logs each call it receives as a line of text, so comparing
 * whole vectors pins the calls and their order at once; a test clears that log when its setup has
 * already added to it. The rest of the outcome is read from shared atomics such as Offline,
 * EnableNetworkSend and Need_Restart_Fast, from captured log lines and from the files on disk.
 * Because the flags are global, tests that need a particular starting value store it themselves
 * before the call.
 */
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "ChainFake.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"
#include "control/AppState.h"
#include "control/RecordFile.h"
#include "control/StreamControl.h"
#include "framework/xml/Profile.h"
#include "transport/NetworkSettings.h"

namespace {

using Calls = std::vector<std::string>;

// Every path below the folder, for "nothing was created anywhere".
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> paths;
  DIR* directory = opendir(folder.c_str());
  // A folder that can't be opened gives an empty set, the same answer as an empty folder.
  if (!directory) return paths;
  while (dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    // Following "." would recurse into the same folder without end, and ".." would climb out of
    // it.
    if (name == "." || name == "..") continue;
    const std::string path = folder + "/" + name;
    paths.insert(path);
    struct stat status;
    // lstat looks at the entry itself, so a symbolic link to a folder is listed but not entered. A
    // link can therefore neither loop the walk nor mix outside paths into the set.
    if (lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      for (const std::string& inner : Tree(path)) paths.insert(inner);
    }
  }
  closedir(directory);
  return paths;
}

// Builds the 12 bytes a recording starts with: eight fixed ones, then width and height as 16-bit
// numbers, low byte first. 1920 is 0x0780 and gives 80 07; 1080 is 0x0438 and gives 38 04. The
// explicit length 8 is needed because the fixed part ends in a zero byte, where a plain C string
// would stop.
std::string Header(uint16_t width, uint16_t height) {
  return std::string("ZEML\x01\x94\x08\x00", 8) + char(width & 0xFF) + char(width >> 8) + char(height & 0xFF) +
         char(height >> 8);
}

// Points the chain at a records folder inside a temporary folder. The records folder is named here
// but not created, so a test either lets the first recording make it or makes it with mkdir.
class StreamControlTest : public ChainTest {
 protected:
  void SetUp() override {
    ChainTest::SetUp();
    chain_.recordFolder = Records();
  }

  std::string Records() const { return dir_.File("records"); }
  std::string Recording(const std::string& name) const { return Records() + "/" + name; }

  TempDir dir_;
};

TEST_F(StreamControlTest, ARecordingStartsWithItsHeaderAndAsksForARebuild) {
  chain_.stream.width = 70000;  // only the low 16 bits are kept
  chain_.stream.height = 720;
  // Both flags start at 1, so the zeros expected below can come only from the call.
  EnableNetworkSend.store(1);
  Offline.store(1);
  LogCapture log;
  EXPECT_EQ(StartRecordToFile("first.zeml", 0), 1);
  // 70000 - 65536 = 4464, which is 0x1170, so the width bytes are 70 11.
  EXPECT_EQ(ReadWholeFile(Recording("first.zeml")), Header(70000 & 0xFFFF, 720));
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Offline.load(), 0);
  EXPECT_EQ(Need_Restart_Fast.load(), 1);
  EXPECT_TRUE(log.Contains("4 MAIN: Requested RECORD (w/o send) to FILE: \"first.zeml\""));
  EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"Executing Start Encoder for recording!\", Code=1"), 1);
  EXPECT_TRUE(chain_.Calls().empty());  // the file goes to the send layer at the rebuild

  // The second argument decides whether the stream is also sent: 0 cleared EnableNetworkSend
  // above, 1 sets it again.
  EXPECT_EQ(StartRecordToFile("second.zeml", 1), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_TRUE(log.Contains("4 MAIN: Requested RECORD (and SEND) to FILE: \"second.zeml\""));
}

TEST_F(StreamControlTest, ASecondRecordingClosesTheFirstWhole) {
  ASSERT_EQ(StartRecordToFile("first.zeml", 1), 1);
  chain_.SetRecordFile(CurrentRecordFile());  // as the rebuild hands it over
  // The literal is split because "\x00abcd" would be read as one long hex escape. The length 9
  // counts five leading bytes, three of them zero, and four letters.
  const std::string record("\xB6\x04\x00\x00\x00" "abcd", 9);
  fwrite(record.data(), 1, record.size(), chain_.recordFile);  // the send layer's write, not flushed
  chain_.ClearCalls();
  ASSERT_EQ(StartRecordToFile("second.zeml", 1), 1);
  // The send layer must lose its pointer when the file is closed, or its next write would go to a
  // closed FILE.
  EXPECT_EQ(chain_.recordFile, nullptr);
  EXPECT_EQ(chain_.Calls(), Calls{"SetRecordFile none [L]"});
  // The nine bytes were still in the stdio buffer, so finding them on disk shows that the first
  // file was closed with its data flushed.
  EXPECT_EQ(ReadWholeFile(Recording("first.zeml")), Header(1920, 1080) + record);
  EXPECT_EQ(ReadWholeFile(Recording("second.zeml")), Header(1920, 1080));
}

TEST_F(StreamControlTest, ANameThatIsNotABaseNameIsRefusedBeforeAnythingChanges) {
  ASSERT_EQ(StartRecordToFile("running.zeml", 1), 1);
  FILE* running = CurrentRecordFile();
  // The first start left a rebuild request of 1; clearing it lets the loop see whether a refused
  // name raises a new one.
  Need_Restart_Fast.store(0);
  const std::set<std::string> before = Tree(dir_.Path());
  // 256 is one more than the 255 bytes Linux allows in a file name; the last line of this test
  // shows that 255 is still accepted.
  const std::string tooLong(256, 'n');
  // The cast gives the null entry the same type as the others; a bare nullptr would keep the list
  // from having one element type.
  for (const char* name : {"", ".", "..", "../x", "a/b", "/abs", tooLong.c_str(), static_cast<const char*>(nullptr)}) {
    LogCapture log;
    // The refused call asks for no sending while the running recording sends, so a flag applied
    // too early would show as 0 below.
    EXPECT_EQ(StartRecordToFile(name, 0), 0) << (name ? name : "null");
    EXPECT_EQ(CurrentRecordFile(), running);
    EXPECT_EQ(EnableNetworkSend.load(), 1);
    EXPECT_EQ(Offline.load(), 0);
    EXPECT_EQ(Need_Restart_Fast.load(), 0);
    EXPECT_EQ(log.Starting("5 MAIN: RECORD refused").size(), 1u);
  }
  EXPECT_EQ(Tree(dir_.Path()), before);
  EXPECT_TRUE(chain_.Calls().empty());
  EXPECT_EQ(StartRecordToFile(std::string(255, 'n').c_str(), 0), 1);  // the longest name
}

// Unlike a malformed name, this one passes the name check and fails at the open, by which time the
// running recording has already been closed. The stream therefore ends up offline, while the send
// flag keeps its earlier 1 and no rebuild is requested.
TEST_F(StreamControlTest, ANameThatIsASymbolicLinkCreatesNothingAndEndsTheRunningRecording) {
  ASSERT_EQ(StartRecordToFile("running.zeml", 1), 1);
  ASSERT_EQ(mkdir(dir_.File("outside").c_str(), 0755), 0);
  // The link's target does not exist yet, so an open that followed the link would create
  // outside/target and the comparison of the trees would show it.
  ASSERT_EQ(symlink(dir_.File("outside/target").c_str(), Recording("link").c_str()), 0);
  Need_Restart_Fast.store(0);
  const std::set<std::string> before = Tree(dir_.Path());
  LogCapture log;
  EXPECT_EQ(StartRecordToFile("link", 0), 0);
  EXPECT_EQ(Tree(dir_.Path()), before);
  EXPECT_EQ(CurrentRecordFile(), nullptr);
  // The recording that was ended keeps its whole header on disk.
  EXPECT_EQ(ReadWholeFile(Recording("running.zeml")), Header(1920, 1080));
  EXPECT_EQ(Offline.load(), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(Need_Restart_Fast.load(), 0);
  EXPECT_EQ(log.Count("5 MAIN: Can't open file for record \"" + Recording("link") + "\""), 1);
}

TEST_F(StreamControlTest, TheRecordsFolderIsMadeWhenMissingButNeverReachedThroughALink) {
  ASSERT_EQ(StartRecordToFile("made.zeml", 0), 1);
  struct stat status;
  ASSERT_EQ(lstat(Records().c_str(), &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  // Ends the recording, so that the null file expected at the end is not hidden by one still open.
  StopRecordToFile();

  TempDir other;
  ASSERT_EQ(mkdir(other.File("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink(other.File("real").c_str(), other.File("records").c_str()), 0);
  chain_.recordFolder = other.File("records");
  // The link leads to a real, writable folder, so the start would succeed if links were followed.
  EXPECT_EQ(StartRecordToFile("through.zeml", 0), 0);
  EXPECT_TRUE(Tree(other.File("real")).empty());

  // The parent folder is missing as well: just the last level is made, not a whole path.
  chain_.recordFolder = dir_.File("missing/records");
  EXPECT_EQ(StartRecordToFile("nowhere.zeml", 0), 0);
  EXPECT_EQ(CurrentRecordFile(), nullptr);
}

// Opening a pipe for writing normally blocks until a reader appears, which would hang the caller;
// a wrong open mode shows here as a test that does not finish.
TEST_F(StreamControlTest, ANameThatIsAPipeOrAFolderIsRefusedWithoutWaiting) {
  ASSERT_EQ(mkdir(Records().c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(Recording("pipe").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(Recording("folder").c_str(), 0755), 0);
  EXPECT_EQ(StartRecordToFile("pipe", 0), 0);
  EXPECT_EQ(StartRecordToFile("folder", 0), 0);
  EXPECT_EQ(CurrentRecordFile(), nullptr);
}

TEST_F(StreamControlTest, StoppingARecordingTakesTheStreamOfflineAndStoppingNoneChangesNothing) {
  // With no recording open the stop must return early, or it would take a live stream offline.
  StopRecordToFile();
  EXPECT_EQ(Offline.load(), 0);
  EXPECT_TRUE(chain_.Calls().empty());

  ASSERT_EQ(StartRecordToFile("one.zeml", 1), 1);
  StopRecordToFile();
  EXPECT_EQ(Offline.load(), 1);
  EXPECT_EQ(CurrentRecordFile(), nullptr);
  EXPECT_EQ(chain_.Calls(), Calls{"SetRecordFile none [L]"});
}

TEST_F(StreamControlTest, StopEncoderEndsStreamingAndRecordingAndStopsCapture) {
  ASSERT_EQ(StartRecordToFile("one.zeml", 1), 1);
  LogCapture log;
  StopEncoder();
  EXPECT_EQ(EnableNetworkSend.load(), 0);
  EXPECT_EQ(Offline.load(), 1);
  EXPECT_EQ(CurrentRecordFile(), nullptr);
  // The record file is taken from the send layer before capture stops. The extra parentheses keep
  // the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(chain_.Calls(), (Calls{"SetRecordFile none [L]", "CaptureStop [-]"}));
  EXPECT_EQ(log.Starting("3 MAIN: StopEncoder"),
            (Calls{"3 MAIN: StopEncoder StopCap", "3 MAIN: StopEncoder SetUp", "3 MAIN: StopEncoder Exit"}));
}

TEST_F(StreamControlTest, StartEncoderLeavesCodeOneWithoutARestartEventLine) {
  LogCapture log;
  StartEncoder();
  EXPECT_EQ(Need_Restart_Fast.load(), 1);
  // Comparing the whole log, not searching it, is what proves that no RESTART-EVENT line was
  // written although the code is 1.
  EXPECT_EQ(log.Lines(), Calls{"4 MAIN: Executing Start Encoder"});
}

TEST_F(StreamControlTest, StopStreamClosesTheNetworkAndAsksForARebuildWhenTheInputIsGone) {
  struct Case {
    int status;
    int pending;
    bool raises;
  };
  // Statuses 4 and 5 raise the restart event and 3 does not. In the last case status 4 meets a
  // code 2 that is already pending, and no event is raised over it.
  for (const Case& c : {Case{4, 0, true}, Case{5, 0, true}, Case{3, 0, false}, Case{4, 2, false}}) {
    Need_Restart_Fast.store(c.pending);
    ScheduledStreamStop.store(1);
    chain_.inputStatus = c.status;
    chain_.ClearCalls();
    LogCapture log;
    StopStream();
    EXPECT_EQ(EnableNetworkSend.load(), 0);
    EXPECT_EQ(Offline.load(), 1);
    EXPECT_EQ(ScheduledStreamStop.load(), 0);
    // Closing does not depend on the input status: these two calls are expected in all four cases.
    EXPECT_EQ(chain_.Calls(), (Calls{"NetLayerClose [-]", "ClockPolicy RELAX [-]"}));
    EXPECT_EQ(log.Count("4 MAIN: RESTART-EVENT: Reason=\"Capture Format changed during streaming\", Code=1"),
              c.raises ? 1 : 0)
        << c.status;
    EXPECT_EQ(MainLoopStep.load(), 45);
  }
}

// A start while Offline is 0 runs the stop first, then sleeps, then turns sending on. The stop
// sets Offline to 1, so the start has to clear it afterwards for the 0 expected here.
TEST_F(StreamControlTest, StartingWhileStreamingFirstStopsAndSettles) {
  LogCapture log;
  StartStream_Internal();
  EXPECT_EQ(chain_.Calls(), (Calls{"NetLayerClose [-]", "ClockPolicy RELAX [-]", "Sleep 300 [-]"}));
  EXPECT_EQ(log.Count("3 MAIN: Not Offline, first need to close"), 1);
  EXPECT_EQ(EnableNetworkSend.load(), 1);
  EXPECT_EQ(Offline.load(), 0);
  EXPECT_EQ(Need_Restart_Fast.load(), 1);
}

// Records which keys are read.
class ReadRecordingProfile : public MemoryProfile {
 public:
  int GetString(const char* section, const char* key, const char* defaultValue, char* output,
                size_t size) override {
    // Noted before the lookup, so a key that is absent from the profile still counts as read.
    reads.insert(key);
    return MemoryProfile::GetString(section, key, defaultValue, output, size);
  }
  std::set<std::string> reads;
};

TEST_F(StreamControlTest, TheSecondDecoderNeedsAMultiplexModeAndASecondInterface) {
  struct Case {
    int mode;
    int interfaces;
    const char* second;
    const char* decoder2;  // null: DecoderIP2 is never read
  };
  const Case cases[] = {
      {2, 2, "127.0.0.9", nullptr},     {0, 1, "127.0.0.9", nullptr},       {1, 2, "127.0.0.9", "127.0.0.9"},
      {0, 3, "127.0.0.9", "127.0.0.9"}, {1, 2, "0.0.0.0", "127.0.0.5"},     {1, 2, "127.0.0.1", "127.0.0.5"},
      {1, 2, "255.255.255.255", "127.0.0.5"}, {1, 2, "decoder", "127.0.0.5"},
  };
  for (const Case& c : cases) {
    ReadRecordingProfile profile;
    profile.SetString("KV_HD_ENCODER", "DecoderIP", "127.0.0.5");
    profile.SetString("KV_HD_ENCODER", "DecoderIP2", c.second);
    profile.SetString("KV_HD_ENCODER", "udp_port", "5000");
    g_ProfSect.Attach(&profile, "KV_HD_ENCODER", nullptr);
    g_NetworkMode.store(c.mode);
    chain_.interfaces = c.interfaces;
    LogCapture log;
    EXPECT_EQ(OpenTransport(), 1);
    // The profile lives for one pass of the loop, so the shared section must point back at the
    // fixture's store before it is destroyed. The check above is an EXPECT, which lets this line
    // run even after a failure.
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    EXPECT_STREQ(chain_.lastTarget.decoder1, "127.0.0.5");
    EXPECT_STREQ(chain_.lastTarget.decoder2, c.decoder2 ? c.decoder2 : "") << c.mode << " " << c.interfaces;
    EXPECT_EQ(profile.reads.count("DecoderIP2"), c.decoder2 ? 1u : 0u) << c.mode << " " << c.interfaces;
    EXPECT_EQ(chain_.lastTarget.port1, 5000);
    // Just one port is stored, and both decoders take it.
    EXPECT_EQ(chain_.lastTarget.port2, 5000);
    if (c.decoder2) {
      EXPECT_EQ(log.Count(std::string("3 MAIN: Multiplex mode=") + NetworkModeName(c.mode) +
                          " (ifNum=" + std::to_string(c.interfaces) + ")"),
                1);
    }
  }
}

TEST_F(StreamControlTest, ATransportThatCannotOpenIsShownOnThePanelAndClosed) {
  chain_.netOpenResult = 0;
  g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  LogCapture log;
  EXPECT_EQ(OpenTransport(), 0);
  // The close follows even though the open failed. With no port stored, both targets show 1770,
  // and the second address is empty.
  EXPECT_EQ(chain_.Calls(), (Calls{"NetLayerOpen 127.0.0.1:1770 :1770 [-]", "PanelLine2 SYS ERROR [-]",
                                   "PanelLine1 001, Cannot initialize TCP/IP socket [-]", "NetLayerClose [-]"}));
  EXPECT_EQ(log.Count("5 MAIN: 001, Cannot initialize TCP/IP socket"), 1);
}

TEST_F(StreamControlTest, ADecoderNameTooLongForItsSlotOpensNoTransport) {
  g_ProfSect.SetString("DecoderIP", "decoder-long-name.test");
  LogCapture log;
  // The same error path as a failed open, but without a NetLayerOpen call.
  EXPECT_EQ(OpenTransport(), 0);
  // Nothing opens, not even to the name cut to its first 15 characters.
  EXPECT_EQ(chain_.Calls(), (Calls{"PanelLine2 SYS ERROR [-]", "PanelLine1 001, Cannot initialize TCP/IP socket [-]",
                                   "NetLayerClose [-]"}));
  EXPECT_EQ(log.Starting("5 MAIN: DecoderIP \"decoder-long-name.test\" has 22 characters").size(), 1u);
  g_ProfSect.SetString("DecoderIP", "127.0.0.1");
  chain_.ClearCalls();
  // A refusal does not stick: the next open judges the stored name afresh and clears the refused
  // state.
  EXPECT_EQ(OpenTransport(), 1);
  EXPECT_FALSE(DecoderAddressRefused());
}

TEST_F(StreamControlTest, AStoredTargetBitrateReplacesTheCommandLinesAndWithoutOneItIsStored) {
  // 8000 plays the command line's value; the stored 5000 must win over it.
  TargetBitrateKbps.store(8000);
  g_ProfSect.SetInt("TargetBitrate", 5000);
  LoadNetworkSettings();
  EXPECT_EQ(TargetBitrateKbps.load(), 5000);
  EXPECT_EQ(chain_.Calls(), (Calls{"LoadFecSettings [-]", "LoadEncryptionSettings [-]"}));

  // With the store emptied, the same 8000 survives the load and is written back, and the other
  // settings fall to their defaults.
  store_.Clear();
  TargetBitrateKbps.store(8000);
  LoadNetworkSettings();
  EXPECT_EQ(TargetBitrateKbps.load(), 8000);
  EXPECT_EQ(Stored("TargetBitrate"), "8000");
  EXPECT_EQ(g_NetworkMode.load(), kNetworkModeSingle);
  EXPECT_EQ(g_UseZarp.load(), 1);
}

// The last part of the path is replaced by "records", keeping the slash of a file in the root
// folder and staying relative when there is no slash. An empty or null path falls back to a fixed
// folder.
TEST(RecordFolder, SitsBesideTheSettingsFile) {
  EXPECT_EQ(RecordFolderBeside("/etc/velmor/settings.xml"), "/etc/velmor/records");
  EXPECT_EQ(RecordFolderBeside("/settings.xml"), "/records");
  EXPECT_EQ(RecordFolderBeside("settings.xml"), "records");
  EXPECT_EQ(RecordFolderBeside(""), "/var/lib/velmor/records");
  EXPECT_EQ(RecordFolderBeside(nullptr), "/var/lib/velmor/records");
}

}  // namespace
