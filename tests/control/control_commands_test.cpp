// The control socket's commands against recording services: what each runs and answers, what a
// read-only peer may run, the negotiation's texts and the downloads onto the connection.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "ControlSocketTestSupport.h"
#include "common/LogCapture.h"
#include "control/ControlCommands.h"
#include "framework/xml/Profile.h"

namespace {

// calls is the complete list of service calls the request must cause, in order; an empty list
// means that it must cause none.
struct CommandCase {
  const char* request;
  const char* answer;
  std::vector<std::string> calls;
};

class ControlCommands : public ControlSocketTest {
 protected:
  void ExpectCommands(const std::vector<CommandCase>& cases, bool readOnly = false) {
    for (const CommandCase& c : cases) {
      // The recording services keep their calls from one request to the next, so the list is
      // emptied for each case. Comparing the whole list makes an extra call fail as well as a
      // missing one.
      services_.calls.clear();
      EXPECT_EQ(Result(c.request, readOnly), c.answer) << c.request;
      EXPECT_EQ(services_.calls, c.calls) << c.request;
    }
  }
};

TEST_F(ControlCommands, EachCommandRunsItsServiceAndAnswers) {
  // RESTART::ignored::value shows that case and trailing arguments do not matter to this command.
  // The order of the sdi_error rows does matter: the first read answers -1, the reset between them
  // passes 1 to CaptureInputState, and the same read then answers 0. Numbered names are accepted
  // one by one, so abn_start4 runs while abn_start5 is unsupported, and abn_stream7 runs while
  // abn_stream4 is not.
  ExpectCommands({
      {"quit", "1", {"Quit(PHP Service QUIT request)"}},
      {"restart", "1", {"RaiseRestartEvent(PHP: command restart,2)"}},
      {"RESTART::ignored::value", "1", {"RaiseRestartEvent(PHP: command restart,2)"}},
      {"start", "1", {"ScheduleStartStream()"}},
      {"stop", "1", {"ScheduleStopStream()"}},
      {"startencoder", "1", {"StartEncoder()"}},
      {"stopencoder", "1", {"StopEncoder()"}},
      {"snapshot", "0", {"Snapshot()"}},
      {"testabn", "1", {"AbnCheckTransport()"}},
      {"isrestarting", "0", {}},
      {"sdi_error", "-1", {"CaptureInputState(0)"}},
      {"reset_sdi_error", "1", {"CaptureInputState(1)"}},
      {"sdi_error", "0", {"CaptureInputState(0)"}},
      {"resetmipi", "1", {"CaptureResetDevice()"}},
      {"capture_fw_version", "fw 1.2", {}},
      {"capture_hw_version", "hw 3", {}},
      {"capture_sw_version", "sw 4.5", {}},
      {"capture_name", "DeckLink Duo", {}},
      {"capture_input", "SDI 1", {}},
      {"capture_version", "unsupported", {}},
      {"abn_vbr", "0", {}},
      {"abn_stop", "1", {"SetAbnDecision(1)"}},
      {"abn_accept", "1", {"SetAbnDecision(1)"}},
      {"abn_cancel", "1", {"SetAbnDecision(2)"}},
      {"abn_next", "1", {"SetAbnDecision(3)"}},
      {"abn_start", "1", {"StartAbn(0)"}},
      {"abn_start1", "1", {"StartAbn(1)"}},
      {"abn_start4", "1", {"StartAbn(4)"}},
      {"abn_start5", "unsupported", {}},
      {"abn_stream", "1", {"TestAbn(0)"}},
      {"abn_stream2", "1", {"TestAbn(2)"}},
      {"abn_stream7", "1", {"TestAbn(7)"}},
      {"abn_stream4", "unsupported", {}},
      {"getlogx", "unsupported", {}},
      {"nothing", "unsupported", {}},
  });
  // The same requests are asked again with the services' state changed, to show that the answers 0
  // and 1 follow that state and are not fixed texts.
  services_.restarting = true;
  services_.snapshotServed = true;
  g_ProfSect.SetString("ABN_VBR", "0.8");
  ExpectCommands({{"isrestarting", "1", {}}, {"snapshot", "1", {"Snapshot()"}}, {"abn_vbr", "0.8", {}}});
}

TEST_F(ControlCommands, HaltEndsWithoutAnAnswer) {
  LogCapture log;
  // quit and restart answer 1, but halt must leave the peer without an answer.
  EXPECT_EQ(Ask("halt"), "<none>");
  EXPECT_EQ(services_.calls, std::vector<std::string>{"Halt(PHP Service HALT request)"});
  EXPECT_EQ(log.Count("3 PHPP: Service HALT request"), 1);
}

TEST_F(ControlCommands, ReadOnlyPeersRunOnlyPureReads) {
  // The list is kept by hand and not taken from the table. A new command that refuses read-only
  // peers fails the test until it is added, but one that answers them passes unlisted, so a
  // command that changes state has to be entered here for its refusal to be checked. getlog is on
  // the list although it only sends; the preview requests are not.
  const std::set<std::string> refused = {
      "halt",       "quit",        "restart",     "start",       "stop",        "startencoder", "stopencoder",
      "snapshot",   "testabn",     "reset_sdi_error", "resetmipi", "abn_start", "abn_start1",   "abn_start2",
      "abn_start3", "abn_start4",  "abn_stream",  "abn_stream1", "abn_stream2", "abn_stream3",  "abn_stream7",
      "abn_stop",   "abn_accept",  "abn_cancel",  "abn_next",    "getlog"};
  // Commands that send on the connection get a real socket to work with while the loop runs
  // through the whole table.
  int socketPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketPair), 0);
  for (const ControlCommand& command : ControlCommandTable()) {
    SCOPED_TRACE(command.name);
    services_.calls.clear();
    // Ask gives the answer as sent, with its "result=" in front; Result, used in the other tests,
    // gives the text after it.
    const std::string answer = Ask(command.name, true, socketPair[0]);
    if (refused.count(command.name)) {
      EXPECT_EQ(answer, "result=unsupported");
      EXPECT_TRUE(services_.calls.empty());
    } else {
      EXPECT_NE(answer, "result=unsupported");
    }
  }
  close(socketPair[0]);
  close(socketPair[1]);
}

TEST_F(ControlCommands, NegotiationFiguresAsTheFrontEndShowsThem) {
  // The five figures of a view are, in order, the status, the bitrate, the time left, the maximum
  // delay and the minimum bitrate. Rates turn into Mbps from 1024 Kbps on: 1536 / 1024 gives 1.50
  // Mbps, while 1023 stays in Kbps. Zero or less means ANY for the two limits, but a current
  // bitrate of 0 is shown as 0 Kbps.
  const struct {
    const char* request;
    AbnView view;
    const char* answer;
  } cases[] = {
      {"abn_min_bitrate", {0, 0, 0, 0, 0}, "ANY"},
      {"abn_min_bitrate", {0, 0, 0, 0, -1}, "ANY"},
      {"abn_min_bitrate", {0, 0, 0, 0, 1536}, "1.50 Mbps"},
      {"abn_min_bitrate", {0, 0, 0, 0, 1024}, "1.00 Mbps"},
      {"abn_min_bitrate", {0, 0, 0, 0, 1023}, "1023 Kbps"},
      {"abn_min_bitrate", {0, 0, 0, 0, 800}, "800 Kbps"},
      {"abn_bitrate", {0, 0, 0, 0, 0}, "0 Kbps"},
      {"abn_bitrate", {0, 20480, 0, 0, 0}, "20.00 Mbps"},
      {"abn_bitrate", {0, 512, 0, 0, 0}, "512 Kbps"},
      {"abn_max_delay", {0, 0, 0, 0, 0}, "ANY"},
      {"abn_max_delay", {0, 0, 0, -1, 0}, "ANY"},
      {"abn_max_delay", {0, 0, 0, 2500, 0}, "2.5 sec"},
      {"abn_time_left", {0, 0, 17, 0, 0}, "17"},
      {"abn_status", {21, 0, 0, 0, 0}, "21"},
  };
  for (const auto& c : cases) {
    services_.abn = c.view;
    EXPECT_EQ(Result(c.request), c.answer) << c.request;
  }
  // Latency is rounded to one decimal, 1260 ms to 1.3 sec, and a zero is shown as a number, not as
  // ANY.
  services_.zarpLatencyMs = 1260;
  EXPECT_EQ(Result("zarp_latency"), "1.3 sec");
  services_.zarpLatencyMs = 0;
  EXPECT_EQ(Result("zarp_latency"), "0.0 sec");
}

TEST_F(ControlCommands, DownloadsWriteToTheConnectionWithASendTimeOut) {
  int socketPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, socketPair), 0);
  const int fd = socketPair[0];
  const std::string d = std::to_string(fd);
  // The first argument of PreviewSend tells the kinds apart: 0 for getbmp, 1 for getjpg and 2 for
  // getfhd. The preview names may carry extra characters, as getbmpX and getfhd2 do, whereas
  // getlog takes only an argument after "::" and getlogx is unsupported.
  const struct {
    const char* request;
    std::string call;
  } cases[] = {{"getbmp", "PreviewSend(0," + d + ")"},   {"getbmpX", "PreviewSend(0," + d + ")"},
               {"GETJPG", "PreviewSend(1," + d + ")"},   {"getfhd2", "PreviewSend(2," + d + ")"},
               {"getlog", "LogSendRing(" + d + ")"},     {"getlog::1", "LogSendRing(" + d + ")"}};
  for (const auto& c : cases) {
    services_.calls.clear();
    // The service writes to the descriptor itself, so no text answer may follow the data.
    EXPECT_EQ(Ask(c.request, false, fd), "<none>") << c.request;
    EXPECT_EQ(services_.calls, std::vector<std::string>{c.call}) << c.request;
  }
  // The limit is read back from the socket after the downloads, which shows that it was really set
  // on the connection. The seconds and microseconds are joined into milliseconds for the
  // comparison.
  timeval limit{};
  socklen_t length = sizeof limit;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, &length), 0);
  EXPECT_EQ(limit.tv_sec * 1000 + limit.tv_usec / 1000, kDownloadSendTimeoutMs);
  close(socketPair[0]);
  close(socketPair[1]);

  // Without a connection nothing is sent and nothing answered.
  services_.calls.clear();
  EXPECT_EQ(Ask("getlog", false, -1), "<none>");
  EXPECT_EQ(Ask("getjpg", false, -1), "<none>");
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(ControlCommands, CommandsLogTheirLines) {
  LogCapture log;
  for (const char* request : {"quit", "restart", "start", "stop", "startencoder", "stopencoder", "abn_stop", "abn_accept",
                              "abn_cancel", "abn_next", "abn_start3", "abn_stream7"}) {
    // The answers are left aside here, as only the log counts. The number in a line comes from the
    // command's name, so abn_start3 logs #3.
    Ask(request);
  }
  for (const char* line : {"Service QUIT request", "PHP Restart request", "START STREAM received",
                           "STOP STREAM received", "START ENCODER received", "STOP ENCODER received",
                           "ABN_STOP received", "ABN_ACCEPT received", "ABN CANCEL received", "ABN NEXT received",
                           "ABN START #3 received", "ABN STREAM #7 received"}) {
    EXPECT_EQ(log.Count(std::string("3 PHPP: ") + line), 1) << line;
  }
}

}  // namespace
