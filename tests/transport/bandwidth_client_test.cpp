// The bandwidth client on synthetic time and a scripted far end: the round's probe pacing, the
// query and its reply, and the measurement of several rounds.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "BwServer.h"
#include "common/MemoryProfile.h"
#include "transport/BandwidthClient.h"
#include "transport/BandwidthWatcher.h"

namespace {

// A fake BwctIo replaces sockets and clock, so that rounds of seconds and silences of fifteen run
// at once and with exact figures. Each socket the client opens starts a new entry in rounds;
// probes and requests sent on it are counted there, and each request asks the script for the
// datagrams the client will receive next. Time moves only when the client sends a probe, sleeps or
// receives. The tests call a single round, a whole measurement or a watcher's pass, then compare
// the result with the rounds, the clock and the global state. The last test feeds datagrams
// straight to the server's Take.
struct BwScriptDatagram {
  uint32_t address;  // network order
  uint16_t port;
  std::string text;
};

// What the client did on one socket, which is one round or one pass of the watcher.
struct BwRoundFigures {
  uint32_t probes = 0;
  // The first probe only starts the clock. With n probes there are n - 1 gaps between them, and
  // counting the first one's bytes would overstate the rate.
  uint64_t bytesAfterFirst = 0;
  uint64_t firstUs = 0, lastUs = 0;
  int requests = 0;
  // kbit/s (1024 bits) from the first to the last probe.
  double Kbps() const {
    const double ms = double(lastUs - firstUs) / 1000.0;
    // With a single probe, or none, no time lies between first and last, so the rate is 0 instead
    // of a division by zero.
    return ms > 0 ? double(bytesAfterFirst) * 8000.0 / 1024.0 / ms : 0.0;
  }
};

// Synthetic time in microseconds: a probe costs sendCostUs, a silent wait all of its time.
class ScriptedBwctIo : public BwctIo {
 public:
  // round (from 0, by sockets opened) and attempt (from 1) -> what the far end sends back.
  std::function<std::vector<BwScriptDatagram>(int round, int attempt)> script;
  // The clock starts at one second and not at zero, so WallSeconds begins at wall + 1.
  uint64_t nowUs = 1000000;
  uint64_t sendCostUs = 20;
  uint32_t wall = 5000;
  std::vector<BwRoundFigures> rounds;
  int closed = 0;
  bool sendsFail = false;

  // The cut to 32 bits makes this clock wrap as a real millisecond counter does; the test of the
  // wrap relies on it.
  uint32_t NowMs() override { return static_cast<uint32_t>(nowUs / 1000); }
  uint32_t WallSeconds() override { return wall + static_cast<uint32_t>(nowUs / 1000000); }
  void SleepMs(uint32_t ms) override { nowUs += uint64_t(ms) * 1000; }
  int OpenSocket(bool) override {
    // Sends go to the last entry, so a socket must be opened before any SendTo. Clearing rounds
    // between runs also makes the script count from round 0 again.
    rounds.emplace_back();
    return 7;
  }
  bool SendTo(int, uint32_t, const void* bytes, size_t length) override {
    if (sendsFail) return false;
    BwRoundFigures& r = rounds.back();
    // Requests and probes share the socket and are told apart by their first bytes. A request
    // costs no time, so it does not disturb the round's probe figures.
    if (length >= 5 && memcmp(bytes, "<?xml", 5) == 0) {
      ++r.requests;
      EXPECT_EQ(std::string(static_cast<const char*>(bytes), length), BwctBuildRequest());
      if (script) {
        // The answers queue up behind anything still unread. Nothing empties the queue between
        // rounds, so a datagram left over from one round would be read in the next.
        for (auto& d : script(static_cast<int>(rounds.size()) - 1, r.requests)) pending.push_back(d);
      }
      return true;
    }
    // The cost is added before the time is taken, so both firstUs and lastUs mark the end of a
    // send and their difference holds only whole gaps.
    nowUs += sendCostUs;
    if (r.probes == 0) {
      r.firstUs = nowUs;
    } else {
      r.bytesAfterFirst += length;
    }
    r.lastUs = nowUs;
    ++r.probes;
    return true;
  }
  int Receive(int, void* buffer, size_t size, uint32_t ms, uint32_t* fromAddress, uint16_t* fromPort) override {
    if (pending.empty()) {
      // Silence uses up the whole wait. Without this step a client that waits for a reply would
      // never come nearer to its deadline.
      nowUs += uint64_t(ms) * 1000;
      return -1;
    }
    const BwScriptDatagram d = pending.front();
    pending.pop_front();
    nowUs += 1000;
    const size_t n = std::min(size, d.text.size());
    memcpy(buffer, d.text.data(), n);
    *fromAddress = d.address;
    *fromPort = d.port;
    return static_cast<int>(n);
  }
  void CloseSocket(int) override { ++closed; }

 private:
  std::deque<BwScriptDatagram> pending;
};

uint32_t BwTestAddress() { return htonl(0x7F000001); }

BwScriptDatagram BwServerAnswer(int kbps) { return {BwTestAddress(), kBwctServerPort, BwReplyText(kbps)}; }

// Each round's first request is answered with the round's kbps (-1: silence).
std::function<std::vector<BwScriptDatagram>(int, int)> BwAnswersByRound(std::vector<int> kbps) {
  // The list is captured by value because the script is called long after this function has
  // returned. Rounds beyond its end stay silent, as do repeated requests.
  return [kbps](int round, int attempt) -> std::vector<BwScriptDatagram> {
    if (attempt != 1 || round >= static_cast<int>(kbps.size()) || kbps[round] < 0) return {};
    return {BwServerAnswer(kbps[round])};
  };
}

class BandwidthClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    g_ProfSect.SetInt("ABN_TIME", 600);
    // The client reaches its sockets and clock through one global pointer, so it must point to
    // this fixture's io_ before any call and be reset in TearDown, before io_ is destroyed.
    BwctSetIo(&io_);
    BwctClearTimeUp();
    // The estimate and the time-up flag are global too, and would carry over from the test before.
    BwctState().estimate = 0;
  }
  void TearDown() override {
    BwctSetIo(nullptr);
    BwctClearTimeUp();
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
  }
  // A round towards the test address with a deadline far away.
  int RunRound(int capKbps, int length, uint32_t durationMs) {
    // A single round is called without the measurement around it, so the deadline and target it
    // works with have to be set here. Ten minutes is more than any round in these tests needs.
    BwctState().deadline = io_.NowMs() + 600000;
    state_.target = BwTestAddress();
    return BwctSendTest(&state_, capKbps, length, durationMs);
  }

  MemoryProfile store_;
  ScriptedBwctIo io_;
  BwctClientState state_;
};

TEST_F(BandwidthClientTest, TheFirstReplyDecidesTheRound) {
  const struct {
    const char* reply;
    int expected;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"4000\"/></body>", 4000},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"0\"/></body>", -1},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"-20\"/></body>", -1},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply/></body>", -1},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><other kbps=\"300\"/></body>", -1},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"300\">", -1},
      {"reply kbps=4000", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    io_.rounds.clear();
    io_.script = [&](int, int) { return std::vector<BwScriptDatagram>{{BwTestAddress(), kBwctServerPort, c.reply}}; };
    EXPECT_EQ(RunRound(1000, 1024, 200), c.expected);
    ASSERT_EQ(io_.rounds.size(), 1u);
    // An unusable answer from the server must not lead to another request: only silence is
    // repeated, up to the limit of attempts.
    EXPECT_EQ(io_.rounds[0].requests, 1) << "a reply ends the query, usable or not";
  }
  // One for each of the eight replies, as this counter is not cleared between cases.
  EXPECT_EQ(io_.closed, 8) << "every round closes its socket";
}

TEST_F(BandwidthClientTest, FifteenSilentAttemptsFailTheRound) {
  const uint32_t before = io_.NowMs();
  EXPECT_EQ(RunRound(1000, 1024, 100), -1);
  ASSERT_EQ(io_.rounds.size(), 1u);
  EXPECT_EQ(io_.rounds[0].requests, kBwctQueryAttempts);
  // The round takes its 100 ms of probes plus fifteen full waits; a client that gave up a wait
  // early would come in below that.
  EXPECT_GE(io_.NowMs() - before, 100u + 15 * kBwctQueryWaitMs);
  EXPECT_EQ(io_.closed, 1);
}

TEST_F(BandwidthClientTest, RepliesFromAnyoneButTheServerAreIgnored) {
  io_.script = [](int, int attempt) -> std::vector<BwScriptDatagram> {
    // One reply has the right address but another port, the other the right port but another
    // address. Both parts must match, and a mismatch neither answers the query nor ends it.
    std::vector<BwScriptDatagram> from = {{BwTestAddress(), 2061, BwReplyText(9999)},
                                          {htonl(0x7F000002), kBwctServerPort, BwReplyText(8888)}};
    if (attempt == 3) from.push_back(BwServerAnswer(3000));
    return from;
  };
  EXPECT_EQ(RunRound(1000, 1024, 100), 3000);
  EXPECT_EQ(io_.rounds[0].requests, 3);

  io_.rounds.clear();
  io_.script = [](int, int) { return std::vector<BwScriptDatagram>{{BwTestAddress(), 2061, BwReplyText(9999)}}; };
  EXPECT_EQ(RunRound(1000, 1024, 100), -1);
  // Even with a datagram for every request, the attempts still run out, so strangers cannot keep a
  // round going.
  EXPECT_EQ(io_.rounds[0].requests, kBwctQueryAttempts);
}

TEST_F(BandwidthClientTest, ProbesKeepToTheCap) {
  const struct {
    int cap;
    int length;
    uint32_t durationMs;
  } cases[] = {{1000, 1024, 2000}, {8000, 1400, 1000}, {1000000, 1024, 200}};
  // A 1024-byte probe is 8 kbit, so the cap of 1000000 kbit/s leaves 8 us for each. At the default
  // cost of 20 us the sends themselves would hold the rate near 400000.
  io_.sendCostUs = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cap);
    io_.rounds.clear();
    io_.script = BwAnswersByRound({1});
    RunRound(c.cap, c.length, c.durationMs);
    const BwRoundFigures& r = io_.rounds.at(0);
    EXPECT_NEAR(r.Kbps(), c.cap, c.cap * 0.02);
    // 980 us for each millisecond: the probes must fill at least 98 per cent of the round, so a
    // short burst at the right rate does not pass.
    EXPECT_GE(r.lastUs - r.firstUs, c.durationMs * 980ull);
  }
  // 1000 kbit/s of 1024-byte probes is 125 a second.
  io_.rounds.clear();
  RunRound(1000, 1024, 2000);
  EXPECT_NEAR(io_.rounds.at(0).probes, 250, 3);
}

TEST_F(BandwidthClientTest, ProbesOfARoundCarryItsStartSecondAtOffsetFour) {
  struct StampIo : ScriptedBwctIo {
    bool SendTo(int s, uint32_t a, const void* bytes, size_t length) override {
      if (length >= 8 && memcmp(bytes, "<?xml", 5) != 0) {
        uint32_t stamp = 0;
        EXPECT_EQ(BwReadDatagram(static_cast<const uint8_t*>(bytes), length, &stamp), BwDatagramKind::kProbe);
        stamps.push_back(stamp);
        // The leading zero bytes keep a probe from being mistaken for a request, which starts with
        // "<?xml".
        EXPECT_EQ(memcmp(bytes, "\0\0\0\0", 4), 0);
      }
      return ScriptedBwctIo::SendTo(s, a, bytes, length);
    }
    std::vector<uint32_t> stamps;
  } io;
  io.wall = 0x12345678;
  BwctSetIo(&io);
  BwctState().deadline = io.NowMs() + 600000;
  state_.target = BwTestAddress();
  // The round starts on a full second and lasts 1.5 s, so the wall clock moves on in the middle.
  // The stamp must not follow it, or the server would take the rest for a new round.
  BwctSendTest(&state_, 1000, 100, 1500);
  ASSERT_GT(io.stamps.size(), 10u);
  for (uint32_t stamp : io.stamps) ASSERT_EQ(stamp, io.stamps.front());
  // One more than wall, since the synthetic clock already stands at one second.
  EXPECT_EQ(io.stamps.front(), 0x12345678u + 1);
}

TEST_F(BandwidthClientTest, EachSuccessDoublesTheCapUpToTheMaximum) {
  io_.sendCostUs = 1;
  io_.script = BwAnswersByRound({3000, 5000, 2000, 1500});
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 4, 1024, 1000, 1.0, 0, nullptr), (3000 + 5000 + 2000 + 1500) / 4);
  ASSERT_EQ(io_.rounds.size(), 4u);
  // The first round goes out at the maximum. After that each cap is twice the last answer: 2 *
  // 3000 = 6000, 2 * 5000 = 10000 held to 8000, and 2 * 2000 = 4000. The last answer of 1500 only
  // enters the average.
  const double expectedCaps[] = {8000, 6000, 8000, 4000};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(io_.rounds[i].Kbps(), expectedCaps[i], expectedCaps[i] * 0.02) << i;
  EXPECT_EQ(BwctState().estimate.load(), 2875);

  // A maximum of 1000000 kbit/s: no overflow of the doubled cap or the rate.
  io_.rounds.clear();
  io_.script = BwAnswersByRound({900000, 700000});
  // Twice 900000 is held to the maximum, so the second round is sent at 1000000 again.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 1000000, 2, 1024, 100, 1.0, 0, nullptr), 800000);
  EXPECT_NEAR(io_.rounds.at(1).Kbps(), 1000000, 20000);
}

TEST_F(BandwidthClientTest, ResultIsTheAverageOfTheSuccessfulRounds) {
  const struct {
    const char* name;
    int rounds;
    uint32_t firstMs;
    double factor;
    std::vector<int> answers;  // -1: silent
    int expected;
    size_t roundsRun;
  } cases[] = {
      {"three rounds", 3, 0, 1.0, {2000, 4000, 3000}, 3000, 3},
      {"warm-up round left out", 4, 500, 1.0, {9000, 2000, 4000, 3000}, 3000, 4},
      {"factor", 2, 0, 0.5, {2000, 4001}, 1500, 2},
      {"a silent round", 3, 0, 1.0, {2000, -1, 4000}, 3000, 3},
      {"no round answered", 2, 0, 1.0, {-1, -1}, -1, 2},
      {"no rounds", 0, 0, 1.0, {2000}, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    io_.rounds.clear();
    io_.script = BwAnswersByRound(c.answers);
    // The warm-up's 9000 is dropped: (2000 + 4000 + 3000) / 3 = 3000, where all four would give
    // 4500. A silent round leaves the divisor too: (2000 + 4000) / 2. The factor comes last:
    // 3000.5 * 0.5, cut to 1500. With no usable round the result is -1 and not 0.
    EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, c.rounds, 1024, 500, c.factor, c.firstMs, nullptr), c.expected);
    EXPECT_EQ(io_.rounds.size(), c.roundsRun);
  }
}

TEST_F(BandwidthClientTest, ElevenFailuresInARowEndTheMeasurement) {
  // Unusable replies fail a round at once, so the failures come close together.
  io_.script = [](int round, int) {
    return std::vector<BwScriptDatagram>{round == 0 ? BwServerAnswer(3000) : BwScriptDatagram{BwTestAddress(), kBwctServerPort, "no"}};
  };
  // The 3000 of the first round is given up: a run of failures makes the whole measurement fail
  // instead of returning what came before.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 100, 1024, 300, 1.0, 0, nullptr), -1);
  // The good round, the failures up to the limit, and the one that goes beyond it.
  EXPECT_EQ(io_.rounds.size(), 1u + kBwctFailureLimit + 1);
}

TEST_F(BandwidthClientTest, FailuresMoreThanTenSecondsApartEndTheMeasurement) {
  // A silent round takes its probes and fifteen seconds of queries.
  io_.script = BwAnswersByRound({3000, -1, -1, 4000});
  // The second failure comes more than fifteen seconds after the first, so the fourth round with
  // its 4000 is never sent and the 3000 already measured is lost. One silent round alone, as in
  // the averages above, is forgiven.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 4, 1024, 500, 1.0, 0, nullptr), -1);
  EXPECT_EQ(io_.rounds.size(), 3u);
}

TEST_F(BandwidthClientTest, TheBudgetEndsTheRoundsWithWhatWasMeasured) {
  g_ProfSect.SetInt("ABN_TIME", 6);
  io_.script = BwAnswersByRound({2000, 4000, 6000, 8000, 8000});
  // Two rounds of 2 s and their replies take slightly more than 4 of the 6 seconds. Running out of
  // budget between rounds is no failure, so the result is (2000 + 4000) / 2.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 10, 1024, 2000, 1.0, 0, nullptr), 3000);
  EXPECT_EQ(io_.rounds.size(), 2u) << "under two seconds were left for a third round of two";
  // Just under two seconds remain, cut to whole seconds.
  EXPECT_EQ(BwctState().secondsLeft.load(), 1);
  EXPECT_EQ(BwctState().timeUp.load(), 0);

  // Under a second left during a round: time is up, the round fails.
  io_.rounds.clear();
  g_ProfSect.SetInt("ABN_TIME", 5);
  // The second round ends with slightly less than one of the five seconds left, so its 4000 does
  // not count and the first round's 2000 is the result.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 10, 1024, 2000, 1.0, 0, nullptr), 2000);
  EXPECT_EQ(io_.rounds.size(), 2u);
  EXPECT_EQ(BwctState().timeUp.load(), 1);
}

TEST_F(BandwidthClientTest, DeadlineHoldsAcrossTheClockWrap) {
  io_.nowUs = (uint64_t(0xFFFFFFFFu) - 700) * 1000;  // the millisecond clock wraps in the first round
  io_.script = BwAnswersByRound({2000, 4000, 3000});
  // The start is 4294966595 ms and the deadline 600000 ms later wraps to 599299. Compared
  // directly, the deadline would already seem to have passed; only the wrapped difference between
  // the two gives the time left.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 3, 1024, 1000, 1.0, 0, nullptr), 3000);
  EXPECT_EQ(io_.rounds.size(), 3u);
  EXPECT_EQ(BwctState().timeUp.load(), 0);
  EXPECT_GT(BwctState().secondsLeft.load(), 590);
}

TEST_F(BandwidthClientTest, TimeUpEndsEveryLoop) {
  BwctState().timeUp = 1;
  io_.script = BwAnswersByRound({2000});
  // The measurement does not clear the flag itself, so a time-up set beforehand stops it before
  // the first socket. SetUp and TearDown do the clearing.
  EXPECT_EQ(BwctRunTest("127.0.0.1", 8000, 3, 1024, 500, 1.0, 0, nullptr), -1);
  EXPECT_TRUE(io_.rounds.empty());
  state_.target = BwTestAddress();
  // Called directly, the round still opens its socket but sends no probe through it.
  EXPECT_EQ(BwctSendTest(&state_, 1000, 1024, 500), -1);
  EXPECT_EQ(io_.rounds.at(0).probes, 0u);
}

TEST_F(BandwidthClientTest, UnknownHostFailsWithoutSending) {
  EXPECT_EQ(BwctResolveHost("127.0.0.4"), htonl(0x7F000004));
  EXPECT_EQ(BwctResolveHost(""), 0u);
  // The invalid domain is reserved and never resolves, and the trailing dot keeps a resolver from
  // appending a search domain. An address of 0 stands for the failure.
  EXPECT_EQ(BwctResolveHost("300.1.1.1.invalid."), 0u);
  EXPECT_EQ(BwctRunTest("300.1.1.1.invalid.", 8000, 3, 1024, 500, 1.0, 0, nullptr), -1);
  EXPECT_TRUE(io_.rounds.empty());
}

TEST_F(BandwidthClientTest, WatcherFollowsTheDecodersAnswers) {
  BwctWatcher watcher(BwTestAddress());
  watcher.Enable();
  // Passes (sockets) 0 and 3 are answered; 1 and 2 get only a stranger's reply; 4 to 6 nothing.
  io_.script = [](int pass, int request) -> std::vector<BwScriptDatagram> {
    if (request != 1) return {};
    if (pass == 0 || pass == 3 || pass == 7) return {BwServerAnswer(100)};
    if (pass == 1 || pass == 2) return {{htonl(0x7F000009), kBwctServerPort, BwReplyText(1)}};
    return {};
  };
  // Three passes in a row without an answer make the decoder unreachable. Passes 1 and 2 are only
  // two misses, and the answer in pass 3 starts the count again; passes 4, 5 and 6 are three, so
  // the state changes at 6. One answer in pass 7 is enough to bring it back.
  const bool expected[] = {true, true, true, true, true, true, false, true};
  for (int pass = 0; pass < 8; ++pass) {
    const uint64_t before = io_.nowUs;
    watcher.RunOnce();
    EXPECT_EQ(watcher.Reachable(), expected[pass]) << pass;
    // All requests go out even when the first one is answered.
    EXPECT_EQ(io_.rounds.at(pass).requests, BwctWatcher::kRequests);
    EXPECT_GE(io_.nowUs - before, BwctWatcher::kAnswerWaitMs * 1000ull) << "one pass every 5 s";
  }
  EXPECT_EQ(io_.closed, 8);
  // A request that cannot be sent makes the decoder unreachable at once.
  io_.sendsFail = true;
  // Pass 7 left the decoder reachable, so this shows that a single failed send is enough, without
  // the three misses. The socket is closed on this path as well.
  watcher.RunOnce();
  EXPECT_FALSE(watcher.Reachable());
  EXPECT_EQ(io_.closed, 9);
}

TEST(BandwidthServer, RatesEachRoundByItsStamp) {
  BwServer server(BwServerOptions{});
  std::vector<uint8_t> probe(1024, 0);
  // Bytes 4 to 7 hold the round's stamp, so changing this byte is enough to begin another round.
  probe[7] = 1;
  // 11 probes over 40 ms: 10 KiB after the first -> 10240 * 8000 / 1024 / 40 = 2000 kbit/s.
  for (uint32_t i = 0; i <= 10; ++i) EXPECT_TRUE(server.Take(probe.data(), probe.size(), 100 + 4 * i).empty());
  const std::string request = BwctBuildRequest();
  const auto* asked = reinterpret_cast<const uint8_t*>(request.data());
  EXPECT_EQ(server.Take(asked, request.size(), 200),
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><reply kbps=\"2000\"/></body>");
  // A new stamp starts a new round; before a millisecond passed it has no rate.
  probe[7] = 2;
  server.Take(probe.data(), probe.size(), 300);
  server.Take(probe.data(), probe.size(), 300);
  int kbps = -1;
  const std::string answer = server.Take(asked, request.size(), 301);
  ASSERT_TRUE(BwctParseReply(answer.data(), answer.size(), &kbps));
  // Two probes in the same millisecond give no time to divide by, so the server answers 0. The
  // reply still parses; it is the client's round that turns a rate of 0 into a failure.
  EXPECT_EQ(kbps, 0);
  // Short datagrams and other XML are ignored.
  EXPECT_TRUE(server.Take(probe.data(), 7, 302).empty());
  const std::string other = "<?xml version=\"1.0\" encoding=\"utf-8\"?><body><data command=\"getOther\" /></body>";
  EXPECT_TRUE(server.Take(reinterpret_cast<const uint8_t*>(other.data()), other.size(), 303).empty());

  BwServerOptions fixed;
  fixed.fixedKbps = 4321;
  BwServer fixedServer(fixed);
  // A fixed rate is answered without a single probe having arrived.
  EXPECT_EQ(fixedServer.Take(asked, request.size(), 1), BwReplyText(4321));
  BwServerOptions silent;
  silent.silent = true;
  BwServer silentServer(silent);
  EXPECT_TRUE(silentServer.Take(asked, request.size(), 1).empty());
}

}  // namespace
