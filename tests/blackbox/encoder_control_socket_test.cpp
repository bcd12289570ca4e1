// The control socket of the real encoder, reached by a TCP client in the same private network: a
// client bound to 127.0.0.2 is a remote peer, 127.0.0.3 the decoder address once "DecoderIP" holds it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "EncoderProcess.h"
#include "common/ControlClient.h"
#include "common/Eventually.h"
#include "common/PythonXml.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr const char* kRemote = "127.0.0.2";
constexpr const char* kDecoder = "127.0.0.3";

// The encoder with its control socket on a free port of the test's own network.
class ControlSocketEncoder {
 public:
  explicit ControlSocketEncoder(const std::string& settings = "", int port = FreeTcpPort())
      : port_(port), process_("PHPENCODER=\"" + std::to_string(port) + "\" " + settings) {
    process_.ShareTestNetwork();
  }
  ~ControlSocketEncoder() {
    process_.Signal(SIGTERM);
    process_.WaitForExit();
  }

  EncoderProcess& Process() { return process_; }
  int Port() const { return port_; }
  bool WaitForSocket() { return process_.WaitForOutput("socket prepared on port " + std::to_string(port_)); }
  std::string Result(const std::string& request, const char* from = "127.0.0.1",
                     std::chrono::seconds limit = std::chrono::seconds(15)) {
    return ControlResult(port_, request, from, limit);
  }
  // Waits until the log file holds the text.
  bool WaitForLog(const std::string& text) {
    return process_.WaitUntil([&] { return process_.Log().find(text) != std::string::npos; }, seconds(30));
  }

 private:
  int port_;
  EncoderProcess process_;
};

#define START_OR_SKIP(encoder, ...)                        \
  START_ENCODER_OR_SKIP((encoder).Process(), __VA_ARGS__); \
  ASSERT_TRUE((encoder).WaitForSocket()) << (encoder).Process().Output()

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A set of a number past 32 bits answers as always, but takes what the settings file's read of the
// same text gives (the stored target), never a saturated value, and the log says so once.
TEST(EncoderControlSocket, ANumberPast32BitsIsSaidOnceAndSetsWhatTheFileWouldRead) {
  ControlSocketEncoder encoder("TargetBitrate=\"2500\"");
  START_OR_SKIP(encoder, {"-ttl", "0"});
  const std::string line =
      "PHPP: TargetBitrate \"4294967297\" is outside 32 bits (-2147483648 to 2147483647): 2500 used";
  EXPECT_EQ(encoder.Result("set::bitrate::4294967297"), "DONE");
  EXPECT_EQ(encoder.Result("set::bitrate::4294967297"), "DONE");
  EXPECT_EQ(encoder.Result("get::bitrate"), "2500");
  ASSERT_TRUE(encoder.WaitForLog("TargetBitrate set 2500 corrected to 2500")) << encoder.Process().Log();
  EXPECT_EQ(Occurrences(encoder.Process().Log(), line + "\r\n"), 1) << encoder.Process().Log();
  EXPECT_EQ(Occurrences(encoder.Process().Log(), "TargetBitrate set 2147483647"), 0);
}

TEST(EncoderControlSocket, AnswersTheSettingsRequestsAsTheFrontEndSendsThem) {
  ControlSocketEncoder encoder;
  START_OR_SKIP(encoder, {"-ttl", "0"});
  const struct {
    const char* request;
    const char* result;
  } cases[] = {
      {"get::port", "1770"},
      {"get::udp_port", "unknown"},
      {"GET::port", "unsupported"},
      {"set::AntiJamming:5", "unsupported"},
      {"set::AntiJamming::5", "DONE"},
      {"get::AntiJamming", "5"},
      {"get::systemserial", "UndefinedSystemLocation"},
      {"set::audiocodec::4", "DONE"},
      {"get::audiocodec", "4"},
      {"set::audiocodec::9", "unsupported"},
      {"get::audiocodec", "4"},
      {"get::stats_int::32", "unknown"},
      {"get::stats_int::-1", "unknown"},
      {"get::timecode", "4294967295"},
      {"get::timecodetext", ""},
      {"set::encoder::VIDEO::SET 3/4  HDTV", "NONE"},
      // No scaling text matches; the menu path "encoder::VIDEO" reaches the panel's VIDEO entry,
      // which does nothing and shows the encoder value: the stored 1080-line format at full size.
      {"set::encoder::VIDEO::SET 3/4 HDTV", "(FULLHD)"},
      {"set::no_such_item::VIDEO", "unknown"},
      {"get::DolbyInfo_pq_max", "None"},
      {"read_setting", "unsupported"},
      {"getlogx", "unsupported"},
  };
  for (const auto& c : cases) EXPECT_EQ(encoder.Result(c.request), c.result) << c.request;
  const std::string settings = encoder.Process().Settings();
  for (const char* stored :
       {"AntiJamming=\"5\"", "AudioCodec=\"2\"", "SoundChannels=\"1\"", "Lowbitrate=\"0\"", "resolution=\"2\""}) {
    EXPECT_TRUE(Contains(settings, stored)) << stored << "\n" << settings;
  }
}

// Menu paths run the front panel's actions in the running program and answer their value texts;
// an editor asked for from the socket's thread ends at once instead of waiting for the panel.
TEST(EncoderControlSocket, MenuPathsRunThePanelsActionsAndAnswerTheirValues) {
  ControlSocketEncoder encoder("TargetBitrate=\"3072\"");
  START_OR_SKIP(encoder, {"-ttl", "0"});
  EXPECT_EQ(encoder.Result("get::NETWORK::BITRATE"), "3.0 Mbps");
  EXPECT_EQ(encoder.Result("set::NETWORK::BITRATE::SET 5 Mbps"), "NONE");
  EXPECT_EQ(encoder.Result("get::NETWORK::BITRATE"), "5.0 Mbps");
  EXPECT_TRUE(encoder.WaitForLog("RESTART-EVENT: Reason=\"Set Bitrate 0.5\", Code=1")) << encoder.Process().Log();
  EXPECT_TRUE(Contains(encoder.Process().Settings(), "TargetBitrate=\"5120\"")) << encoder.Process().Settings();

  EXPECT_EQ(encoder.Result("set::NETWORK::TARGET IP"), "127.0.0.1");
  const ControlReply port = AskControl(encoder.Port(), "set::NETWORK::TARGET IP::SET PORT");
  EXPECT_TRUE(Contains(port.answer, "1770")) << port.answer;
  // Answered and closed, not left waiting for a panel key until the client gives up.
  EXPECT_TRUE(port.closed);
  EXPECT_EQ(encoder.Result("get::port"), "1770");
}

// Processor time of each thread of the process so far, in seconds, by thread id.
std::map<int, double> ThreadCpuSeconds(pid_t pid) {
  std::map<int, double> seconds;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    FILE* file = fopen((entry.path() / "stat").c_str(), "r");
    if (!file) continue;
    char text[1024] = "";
    const size_t n = fread(text, 1, sizeof text - 1, file);
    fclose(file);
    text[n] = '\0';
    const char* afterName = strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (afterName &&
        sscanf(afterName + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) == 2) {
      seconds[atoi(entry.path().filename().c_str())] = double(user + system) / double(sysconf(_SC_CLK_TCK));
    }
  }
  return seconds;
}

TEST(EncoderControlSocket, CommandsForReadOnlyPeersDownloadsAndTheSnapshotWait) {
  ControlSocketEncoder encoder("RemoteModePHP=\"2\"");
  START_OR_SKIP(encoder, {"-ttl", "0"});
  EXPECT_EQ(encoder.Result("restart", kRemote), "unsupported");
  EXPECT_EQ(encoder.Result("getlog", kRemote), "unsupported");
  const std::string restarting = encoder.Result("isrestarting", kRemote);
  EXPECT_TRUE(restarting == "0" || restarting == "1") << restarting;
  EXPECT_EQ(encoder.Result("abn_status", kRemote), "0");
  EXPECT_EQ(encoder.Result("abn_min_bitrate", kRemote), "ANY");

  // No preview is published yet: the download closes the connection without a byte.
  const ControlReply preview = AskControl(encoder.Port(), "getbmpX");
  EXPECT_TRUE(preview.connected);
  EXPECT_EQ(preview.answer, "");
  EXPECT_EQ(encoder.Result("getlogX"), "unsupported");

  // The first fetch arms the ring; the second brings what was logged since.
  AskControl(encoder.Port(), "getlog");
  EXPECT_EQ(encoder.Result("stop"), "1");
  const ControlReply fetched = AskControl(encoder.Port(), "getlog");
  EXPECT_TRUE(Contains(fetched.answer, "PHPP: STOP STREAM received")) << fetched.answer;
  EXPECT_FALSE(Contains(fetched.answer, "PHP Restart request"));

  // Nothing takes snapshots: "0" after 5 s, and the waiting thread keeps off the processor.
  const std::string log = encoder.Process().Log();
  const std::string started = "Thread started NAME \"PHP Sender\" TID=";
  const size_t at = log.find(started);
  ASSERT_NE(at, std::string::npos);
  const int sender = atoi(log.c_str() + at + started.size());
  const double before = ThreadCpuSeconds(encoder.Process().Pid())[sender];
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(encoder.Result("snapshot"), "0");
  const auto waited = std::chrono::steady_clock::now() - asked;
  const std::map<int, double> after = ThreadCpuSeconds(encoder.Process().Pid());
  EXPECT_GE(waited, milliseconds(4900));
  ASSERT_EQ(after.count(sender), 1u) << sender;
  EXPECT_LT(after.at(sender) - before, 0.5);

  EXPECT_EQ(encoder.Result("quit"), "1");
  ASSERT_TRUE(encoder.Process().WaitForExit());
  EXPECT_EQ(encoder.Process().ExitStatus(), 0);
}

TEST(EncoderControlSocket, HaltEndsTheProgramWith128Unanswered) {
  ControlSocketEncoder encoder;
  START_OR_SKIP(encoder, {"-ttl", "0"});
  const ControlReply reply = AskControl(encoder.Port(), "halt");
  EXPECT_EQ(reply.answer, "");
  ASSERT_TRUE(encoder.Process().WaitForExit());
  EXPECT_EQ(encoder.Process().ExitStatus(), 128);
  EXPECT_TRUE(Contains(encoder.Process().Log(), "Service HALT request"));
}

// What the front end sets reaches settings.xml and its backup as XML any reader takes; a value a
// settings file cannot hold is refused and changes nothing.
TEST(EncoderControlSocket, StoredSettingsStayXmlForAnyReaderAndUnstorableValuesAreRefused) {
  ControlSocketEncoder encoder;
  START_OR_SKIP(encoder, {"-ttl", "0"});
  // The first chain build stores the target bitrate after the socket is open (a later build
  // stores the same value, leaving the file as it is): the file is compared once it has.
  ASSERT_TRUE(encoder.WaitForLog("TargetBitrate set")) << encoder.Process().Log();
  const std::string name = "<b class=\"x\">Studio & 'Co' \xC3\xA9\xE2\x82\xAC</b>\tend";
  EXPECT_EQ(encoder.Result("set::systemname::" + name), "DONE");
  const std::string stored = encoder.Process().Settings();
  for (const char* value : {"a\x01" "b", "\x1B[2J", "bad\xFF", "cut\xC3"}) {
    EXPECT_EQ(encoder.Result(std::string("set::systemlocation::") + value), "unsupported") << value;
  }
  EXPECT_EQ(encoder.Process().Settings(), stored);
  EXPECT_EQ(encoder.Result("get::systemname"), name);
  encoder.Process().Signal(SIGTERM);
  ASSERT_TRUE(encoder.Process().WaitForExit());
  // A reader normalises the tab in an attribute value to a blank.
  std::string read = name;
  read.replace(read.find('\t'), 1, " ");
  for (const char* file : {"settings.xml", "settings.xml.bak"}) {
    const std::string path = encoder.Process().Dir().File(file);
    const ChildResult result = PythonReadsXmlSection(path, "KV_HD_ENCODER", {{"systemname", read}});
    EXPECT_TRUE(result.exited && result.status == 0) << file << ": " << result.output << "\n" << ReadWholeFile(path);
  }
}

// "read_setting" drops the profile in memory and loads settings.xml again, as a get or a set.
TEST(EncoderControlSocket, ReadSettingLoadsTheFileAnotherProgramChanged) {
  // Every rebuild stores the profile it holds in memory, which would write over an edit made
  // before it ends: the start-up rebuild runs while the socket opens, and without a capture
  // input the rebuilds are retried every few seconds. With a clip the chain is built once; the
  // format selection of its final check is the last to store the profile.
  ControlSocketEncoder encoder(kFileSourceSettings);
  ASSERT_TRUE(WriteFileSourceClip(encoder.Process()));
  START_OR_SKIP(encoder, {"-ttl", "0"});
  ASSERT_TRUE(encoder.Process().WaitUntil(
      [&] {
        return AppearInOrder(encoder.Process().Log(),
                             {"Recheck video settings", "CaptureUpdateResolution: Audio: Input"});
      },
      seconds(30)))
      << encoder.Process().Log();
  // A store the program still makes after start-up (the chain's own, the processor control's)
  // may write over an edit before the request reads it; the edit is then made again.
  for (const char* request : {"get::read_setting", "set::read_setting::1"}) {
    const std::string name = std::string("Edited by ") + request;
    const auto editAndRead = [&] {
      std::string settings = encoder.Process().Settings();
      const size_t section = settings.find("<KV_HD_ENCODER");
      if (section == std::string::npos) return false;
      settings.insert(section + 14, " Meta_Slug=\"" + name + "\"");
      const std::string edited = encoder.Process().Dir().File("settings.edited");
      WriteWholeFile(edited, settings);
      std::filesystem::rename(edited, encoder.Process().Dir().File("settings.xml"));
      return encoder.Result(request) == "DONE" && encoder.Result("get::Meta_Slug") == name;
    };
    EXPECT_TRUE(encoder.Process().WaitUntil(editAndRead, seconds(30))) << request << encoder.Process().Log();
  }
}

TEST(EncoderControlSocket, OneRequestOfAtMost2046BytesInOnePieceWithin3Seconds) {
  ControlSocketEncoder encoder;
  START_OR_SKIP(encoder, {"-ttl", "0"});
  const int port = encoder.Port();
  const std::string prefix = "set::Meta_Slug::";
  const std::string longest = prefix + std::string(2046 - prefix.size(), 's');
  EXPECT_EQ(ControlResult(port, longest), "DONE");
  EXPECT_EQ(encoder.Result("get::Meta_Slug"), std::string(255, 's'));  // answered cut to 255
  const struct {
    std::string request;
    std::string result;
  } cases[] = {
      {prefix + std::string(2047 - prefix.size(), 'l'), "<>"},
      {prefix + std::string(2045 - prefix.size(), 'n') + '\0', "DONE"},
      {prefix + std::string(2046 - prefix.size(), 'm') + '\0', "<>"},
      {std::string("get::port\0", 10), "1770"},
      {std::string("get::port\0tail", 14), "1770"},
      {std::string(1, '\0'), "unsupported"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ControlResult(port, c.request), c.result) << c.request.size() << " bytes";
    EXPECT_EQ(encoder.Result("get::port"), "1770") << "after " << c.request.size() << " bytes";
  }
  EXPECT_EQ(encoder.Result("get::Meta_Slug"), std::string(255, 'n'));

  // A client that sends nothing is closed after the 3 s its request may take: not sooner (a busy
  // machine only wakes the thread later) and not never (the client's own limit is 15 s).
  const ControlReply silent = AskControl(port, "");
  EXPECT_TRUE(silent.connected);
  EXPECT_EQ(silent.answer, "");
  EXPECT_GE(silent.closedAfter, milliseconds(2500));
  EXPECT_TRUE(silent.closed);
  EXPECT_EQ(encoder.Result("get::port"), "1770");

  // Clients that leave before their answer: the encoder must not end by SIGPIPE.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SendAndReset(port, "get::CaptureDriverList"));
  EXPECT_EQ(encoder.Result("get::port"), "1770");
  EXPECT_FALSE(encoder.Process().WaitForExit(0));
}

TEST(EncoderControlSocket, PeerModesDecideWhoMayReadAndWhoMayChange) {
  ControlSocketEncoder encoder("RemoteModePHP=\"0\"");
  START_OR_SKIP(encoder, {"-ttl", "0"});
  EXPECT_EQ(encoder.Result("get::port", kRemote), "<>");
  EXPECT_EQ(encoder.Result("set::decoderip::127.0.0.3"), "DONE");
  EXPECT_EQ(encoder.Result("get::port", kDecoder), "<>");

  EXPECT_EQ(encoder.Result("set::RemoteModePHP::1"), "DONE");
  EXPECT_EQ(encoder.Result("get::port", kRemote), "<>");
  EXPECT_EQ(encoder.Result("set::AntiJamming::3", kDecoder), "DONE");

  EXPECT_EQ(encoder.Result("set::RemoteModePHP::2"), "DONE");
  const struct {
    const char* request;
    const char* result;
  } readOnly[] = {
      {"get::AntiJamming", "3"},
      {"set::AntiJamming::9", "unsupported"},
      {"set::RemoteModePHP::3", "unsupported"},
      {"get::record::x", "unsupported"},
      {"set::record::y", "unsupported"},
      {"get::recordstream::z", "unsupported"},
      {"get::read_setting", "unsupported"},
      {"get::stoprecord", "unsupported"},
  };
  for (const auto& c : readOnly) EXPECT_EQ(encoder.Result(c.request, kRemote), c.result) << c.request;
  EXPECT_EQ(encoder.Result("get::AntiJamming"), "3");
  EXPECT_EQ(encoder.Result("get::RemoteModePHP"), "2");
  for (const char* name : {"x", "y", "z"}) {
    EXPECT_FALSE(std::filesystem::exists(encoder.Process().Dir().File(name))) << name;
    EXPECT_FALSE(std::filesystem::exists(encoder.Process().Dir().File(std::string("records/") + name))) << name;
  }
  EXPECT_EQ(encoder.Result("set::AntiJamming::4", kDecoder), "DONE");

  EXPECT_EQ(encoder.Result("set::RemoteModePHP::3"), "DONE");
  EXPECT_EQ(encoder.Result("set::AntiJamming::6", kRemote), "DONE");
  EXPECT_EQ(encoder.Result("get::AntiJamming"), "6");
}

// Recordings go into the folder "records" beside the settings file, under a base name only.
TEST(EncoderControlSocket, RecordingsAreConfinedToTheirFolderUnderABaseName) {
  ControlSocketEncoder encoder;
  START_OR_SKIP(encoder, {"-ttl", "0"});
  const TempDir& dir = encoder.Process().Dir();
  for (const char* refused : {"../x", "a/b", "", "/tmp/x", ".", ".."}) {
    EXPECT_EQ(encoder.Result(std::string("get::record::") + refused), "unsupported") << refused;
    EXPECT_EQ(encoder.Result(std::string("set::recordstream::") + refused), "unsupported") << refused;
  }
  for (const char* absent : {"x", "a", "records/x", "records/a"}) {
    EXPECT_FALSE(std::filesystem::exists(dir.File(absent))) << absent;
  }
  // A recording starts under the chain's lock, which a rebuild holds: on a loaded machine the
  // first rebuild took longer than the client's usual 15 s.
  EXPECT_EQ(encoder.Result("get::record::r1.zeml", "127.0.0.1", kHangGuardWait), "r1.zeml");
  const std::string recording = ReadWholeFile(dir.File("records/r1.zeml"));
  EXPECT_EQ(recording.substr(0, 4), "ZEML");
  EXPECT_EQ(encoder.Result("get::stoprecord", "127.0.0.1", kHangGuardWait), "stopped");
  EXPECT_TRUE(encoder.WaitForLog("Requested RECORD (w/o send) to FILE: \"r1.zeml\""));
}

TEST(EncoderControlSocket, ThePassPhraseAppearsNowhereInTheLogAndChangesRebuild) {
  const std::string phrase = "Velmor-phrase-7c1f9e";
  ControlSocketEncoder encoder("EnableDebugPHP=\"1\"");
  START_OR_SKIP(encoder, {"-ttl", "0"});
  EXPECT_EQ(encoder.Result("set::EncryptionKey::" + phrase), "DONE");
  EXPECT_EQ(encoder.Result("get::EncryptionKey"), "unsupported");
  EXPECT_TRUE(encoder.WaitForLog("RESTART-EVENT: Reason=\"PHP: Encryption Key changed\", Code=1"));
  EXPECT_TRUE(encoder.WaitForLog("PHPP: request: set::EncryptionKey::***"));

  EXPECT_EQ(encoder.Result("set::Force3D::1"), "DONE");
  ASSERT_TRUE(encoder.WaitForLog("RESTART-EVENT: Reason=\"Force3D state changed\", Code=1"));
  EXPECT_TRUE(encoder.Process().WaitUntil(
      [&] {
        return AppearInOrder(encoder.Process().Log(),
                             {"Force3D state changed", "MAIN: STOP ------------- IntRestartVideoEncoder",
                              "MAIN: START ------------- IntRestartVideoEncoder"});
      },
      seconds(30)))
      << encoder.Process().Log();
  encoder.Process().Signal(SIGTERM);
  ASSERT_TRUE(encoder.Process().WaitForExit());
  const std::string log = encoder.Process().Log();
  EXPECT_FALSE(Contains(log, phrase)) << log;
  EXPECT_FALSE(Contains(encoder.Process().Output(), phrase));
  EXPECT_FALSE(Contains(encoder.Process().Settings(), phrase));
}

TEST(EncoderControlSocket, NophpStartsNoServer) {
  ControlSocketEncoder encoder;
  START_ENCODER_OR_SKIP(encoder.Process(), {"-ttl", "0", "-nophp"});
  ASSERT_TRUE(encoder.Process().WaitForOutput("MAIN: Starting Encoder"));
  EXPECT_TRUE(Contains(encoder.Process().Output(), "PHPP: PHP Module disabled"));
  EXPECT_FALSE(AskControl(encoder.Port(), "get::port").connected);
  EXPECT_FALSE(Contains(encoder.Process().Output(), "CPHPSender::ThreadFunc() started"));
}

TEST(EncoderControlSocket, APortOutsideTheRangeStartsNoThread) {
  ControlSocketEncoder encoder("", 70000);
  START_ENCODER_OR_SKIP(encoder.Process(), {"-ttl", "0"});
  ASSERT_TRUE(encoder.Process().WaitForOutput("MAIN: Starting Encoder"));
  EXPECT_TRUE(Contains(encoder.Process().Output(), "PHPENCODER 70000 is not a port (1 to 65535)"));
  EXPECT_FALSE(Contains(encoder.Process().Output(), "CPHPSender::ThreadFunc() started"));
}

TEST(EncoderControlSocket, ABusyPortIsRetriedEverySecondWhileTheProgramRunsOn) {
  const int port = FreeTcpPort();
  int holder = HoldTcpPort(port);
  ControlSocketEncoder encoder("", port);
  START_ENCODER_OR_SKIP(encoder.Process(), {"-ttl", "0"});
  ASSERT_GE(holder, 0);
  const std::string busy = "bind to port " + std::to_string(port) + " failed (Address already in use), retry...";
  ASSERT_TRUE(encoder.Process().WaitForOutput(busy));
  ASSERT_TRUE(encoder.Process().WaitForOutput("MAIN: Starting Encoder"));
  // Three tries, a second apart on the encoder's own clock (a busy machine may wake it late, by
  // far less than a second).
  ASSERT_TRUE(
      encoder.Process().WaitUntil([&] { return Occurrences(encoder.Process().Output(), busy) >= 3; }, seconds(30)))
      << encoder.Process().Output();
  const std::string output = encoder.Process().Output();
  const std::vector<long> tries = OutputStampsMs(output, busy);
  for (size_t i = 1; i < tries.size(); ++i) {
    EXPECT_GE(tries[i] - tries[i - 1], 900) << output;
    EXPECT_LT(tries[i] - tries[i - 1], 2000) << output;
  }
  close(holder);
  ASSERT_TRUE(encoder.WaitForSocket());
  EXPECT_EQ(encoder.Result("get::port"), "1770");
}

TEST(EncoderControlSocket, ShutDownEndsTheThreadAtOnce) {
  ControlSocketEncoder encoder;
  START_OR_SKIP(encoder, {"-ttl", "0"});
  encoder.Process().Signal(SIGTERM);
  ASSERT_TRUE(encoder.Process().WaitForExit());
  EXPECT_EQ(encoder.Process().ExitStatus(), 0);
  // The thread looks at its stop event every 500 ms while it waits: it ends within that (and a
  // busy machine's late wake-up), well before the second it would wait to retry its port or the
  // 3 s it gives a client.
  const std::string output = encoder.Process().Output();
  const std::vector<long> stop = OutputStampsMs(output, "Exec ModuleStopEvent() for PhpLcd");
  const std::vector<long> end = OutputStampsMs(output, "PHPP: CPHPSender::ThreadFunc END");
  ASSERT_EQ(stop.size(), 1u) << output;
  ASSERT_EQ(end.size(), 1u) << output;
  EXPECT_LT(end[0] - stop[0], 1000) << output;
}

}  // namespace
