/*
 * Tests the relay in three layers. RelayPathDirection is driven with made-up arrival times, so
 * loss, delay, jitter, duplicates and the rate cap are checked without sockets or waiting.
 * ParseRelayOptions is checked for how options fall to paths and directions, and for what it
 * refuses. Last, a LossyRelay runs between real loopback sockets: the tests bind the sockets
 * first, start the relay, send numbered or time-stamped datagrams, drain the target, and stop the
 * relay before they read its counters and drop log.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LossyRelay.h"
#include "ProbeDelivery.h"
#include "RelayOptions.h"
#include "RelayPath.h"
#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "common/TempDir.h"

namespace {

// Sends one 100-byte datagram per millisecond through a fresh path and returns the indices of
// those dropped, whatever the reason. As datagram i arrives at millisecond i, an index is also its
// arrival time. A path carries state from one decision to the next, so each call builds its own
// and starts from the beginning.
std::vector<uint64_t> RelayTestDrops(const RelayPathSettings& settings, uint64_t seed, const std::string& name,
                                     int count) {
  RelayPathDirection path(settings, seed, name);
  std::vector<uint64_t> drops;
  for (int i = 0; i < count; ++i) {
    if (path.Decide(uint64_t(i) * kRelayNsPerMs, 100).drop != DropReason::kNone) drops.push_back(uint64_t(i));
  }
  return drops;
}

// The path's name takes part in the draws as well as the seed: two paths under one seed must not
// lose the same datagrams.
TEST(RelayPath, OneSeedRepeatsItsDropsAndAnotherDoesNot) {
  RelayPathSettings settings;
  settings.model = LossModel::kBernoulli;
  settings.lossPercent = 5;
  const auto first = RelayTestDrops(settings, 42, "a", 20000);
  EXPECT_EQ(RelayTestDrops(settings, 42, "a", 20000), first);
  EXPECT_NE(RelayTestDrops(settings, 43, "a", 20000), first);
  EXPECT_NE(RelayTestDrops(settings, 42, "b", 20000), first);
  // 5 % of 20000 within half a percent.
  EXPECT_GE(first.size(), 900u);
  EXPECT_LE(first.size(), 1100u);
}

// Fixed seeds make the shares repeatable. The bounds are equal where the model leaves nothing to
// chance and a percentage point to either side where it draws.
TEST(RelayPath, LossModelsGiveTheirShares) {
  struct Case {
    const char* name;
    RelayPathSettings settings;
    double lowPercent, highPercent;
  };
  RelayPathSettings every;
  every.model = LossModel::kEveryNth;
  every.everyNth = 20;
  RelayPathSettings gilbert;
  gilbert.model = LossModel::kGilbertElliott;
  // Entering the bad state at 1 % and leaving it at 24 % puts the path there 1 / (1 + 24) of the
  // time.
  gilbert.toBadPercent = 1;
  gilbert.toGoodPercent = 24;  // bad 1/25 of the time: 4 % lost
  RelayPathSettings windowed;
  windowed.model = LossModel::kBernoulli;
  // Loses everything, but only within the window: 2000 of the 20000 milliseconds, which is exactly
  // 10 %. One datagram more or less at the window's edges would fail the case.
  windowed.lossPercent = 100;
  windowed.lossFromMs = 1000;
  windowed.lossUntilMs = 3000;
  const Case cases[] = {
      {"every 20th", every, 5, 5},
      {"gilbert", gilbert, 3, 5},
      {"window", windowed, 10, 10},
      {"none", RelayPathSettings{}, 0, 0},
  };
  for (const Case& c : cases) {
    const auto drops = RelayTestDrops(c.settings, 7, "p", 20000);
    const double percent = 100.0 * double(drops.size()) / 20000;
    EXPECT_GE(percent, c.lowPercent) << c.name;
    EXPECT_LE(percent, c.highPercent) << c.name;
  }
  // Every n-th means exactly those.
  const auto drops = RelayTestDrops(every, 7, "p", 100);
  // Counting starts at one, so the 20th datagram, index 19, is the first to go.
  EXPECT_EQ(drops, (std::vector<uint64_t>{19, 39, 59, 79, 99}));
}

// The first half checks the range of the jitter and the share of duplicates, the second how the
// rate cap queues and drops.
TEST(RelayPath, JitterDelaysWithinItsRangeAndTheRateCapSpacesDatagrams) {
  RelayPathSettings settings;
  settings.delayMs = 50;
  settings.jitterMs = 20;
  settings.duplicatePercent = 10;
  RelayPathDirection path(settings, 1, "j");
  std::set<uint64_t> delays;
  int duplicates = 0;
  for (int i = 0; i < 2000; ++i) {
    // Every datagram arrives at the same moment, so a release time minus that moment is the hold
    // alone.
    const RelayDecision decision = path.Decide(1000 * kRelayNsPerMs, 100);
    ASSERT_GE(decision.copies, 1);
    duplicates += decision.copies == 2;
    for (int c = 0; c < decision.copies; ++c) delays.insert(decision.releaseNs[c] - 1000 * kRelayNsPerMs);
  }
  // The set is sorted: its first and last entries are the shortest and longest holds. Expecting
  // exactly 50 and 70 ms means that both ends of the jitter range are drawn and nothing lies
  // outside it.
  EXPECT_EQ(*delays.begin(), 50 * kRelayNsPerMs);
  EXPECT_EQ(*delays.rbegin(), 70 * kRelayNsPerMs);
  // 10 % of 2000 is 200; the 60 leaves room for the draw.
  EXPECT_NEAR(duplicates, 200, 60);

  RelayPathSettings capped;
  capped.rateBitsPerSecond = 800000;  // 100 bytes a millisecond
  capped.rateQueueMs = 10;
  RelayPathDirection slow(capped, 1, "r");
  int rateDrops = 0;
  uint64_t last = 0;
  for (int i = 0; i < 20; ++i) {
    // All 20 arrive at time 0, so the queue only grows. Each datagram occupies the capped line for
    // 1 ms; the eleventh finds 10 ms ahead of it, which is still allowed, and the remaining nine
    // are dropped.
    const RelayDecision decision = slow.Decide(0, 100);
    if (decision.drop == DropReason::kRate) {
      ++rateDrops;
    } else {
      // Datagrams that pass the cap must keep their order.
      EXPECT_GE(decision.releaseNs[0], last);
      last = decision.releaseNs[0];
    }
  }
  EXPECT_EQ(rateDrops, 9);  // 11 fit into the 10 ms the cap lets wait
}

// A copy leaves exactly its delay (and its jitter draw, whole milliseconds) after the moment it
// arrived, wherever in a millisecond that was: never before, and not up to a millisecond after.
// The arrival's offset within its millisecond moves no decision: the same seed drops, duplicates
// and jitters the same datagrams.
TEST(RelayPath, EachCopyLeavesItsDelayAfterItsArrivalWhereverInTheMillisecondItCame) {
  struct Case {
    const char* name;
    uint32_t delayMs, jitterMs;
    double duplicatePercent, lossPercent;
  };
  const Case cases[] = {
      {"delay", 10, 0, 0, 0},
      {"no delay", 0, 0, 0, 0},
      {"jitter, duplicates and loss", 10, 20, 20, 5},
  };
  // The start of a millisecond, just after it, somewhere inside, and its last nanosecond.
  const uint64_t offsetsNs[] = {0, 1, 400000, 999999};
  for (const Case& c : cases) {
    RelayPathSettings settings;
    settings.model = LossModel::kBernoulli;
    settings.lossPercent = c.lossPercent;
    settings.delayMs = c.delayMs;
    settings.jitterMs = c.jitterMs;
    settings.duplicatePercent = c.duplicatePercent;
    settings.outages = {RelayOutage{300, 20}};
    for (uint64_t offset : offsetsNs) {
      // Two paths with the same seed and name, asked in step: one sees arrivals on whole
      // milliseconds, the other the same arrivals moved by the offset. Both must be asked once per
      // datagram, or their draws would no longer belong to the same datagram.
      RelayPathDirection whole(settings, 5, "t"), within(settings, 5, "t");
      for (uint64_t ms = 0; ms < 1000; ++ms) {
        const uint64_t arrival = ms * kRelayNsPerMs + offset;
        const RelayDecision reference = whole.Decide(ms * kRelayNsPerMs, 100);
        const RelayDecision decision = within.Decide(arrival, 100);
        ASSERT_EQ(decision.drop, reference.drop) << c.name << " at " << arrival;
        ASSERT_EQ(decision.copies, reference.copies) << c.name << " at " << arrival;
        for (int i = 0; i < decision.copies; ++i) {
          // Without jitter the release time is known outright and needs no reference.
          if (c.jitterMs == 0) {
            ASSERT_EQ(decision.releaseNs[i], arrival + c.delayMs * kRelayNsPerMs) << c.name << " at " << arrival;
          }
          // How long the reference path held this copy, its jitter draw included. The shifted path
          // must hold its copy just as long, counted from its own arrival.
          const uint64_t hold = reference.releaseNs[i] - ms * kRelayNsPerMs;
          ASSERT_EQ(decision.releaseNs[i], arrival + hold) << c.name << " at " << arrival;
          // A remainder would mean that the hold had picked up part of the arrival time.
          ASSERT_EQ(hold % kRelayNsPerMs, 0u) << c.name;
          ASSERT_GE(hold, c.delayMs * kRelayNsPerMs) << c.name;
          ASSERT_LE(hold, (c.delayMs + c.jitterMs) * kRelayNsPerMs) << c.name;
        }
      }
    }
  }
}

// Under the rate cap a copy leaves when the cap lets it go plus its delay, and never before its
// delay has passed since it came, however late in its millisecond that was.
TEST(RelayPath, UnderTheRateCapNoCopyLeavesBeforeItsDelay) {
  // A 500-byte datagram takes 0.5 ms at this rate and they come 0.7 ms apart, so the cap never
  // builds a backlog and each datagram must pass with one copy.
  RelayPathSettings settings;
  settings.delayMs = 10;
  settings.rateBitsPerSecond = 8000000;  // 1000 bytes a millisecond
  RelayPathDirection path(settings, 1, "r");
  uint64_t last = 0;
  for (uint64_t i = 0; i < 200; ++i) {
    // The position within the millisecond moves from one datagram to the next; the tenth arrives
    // at 6999999 ns, one nanosecond before the next millisecond begins.
    const uint64_t arrival = i * 700000 + 699999;  // 0.7 ms apart, late in their milliseconds
    const RelayDecision decision = path.Decide(arrival, 500);
    ASSERT_EQ(decision.copies, 1);
    EXPECT_GE(decision.releaseNs[0], arrival + 10 * kRelayNsPerMs) << i;
    EXPECT_GE(decision.releaseNs[0], last) << i;
    last = decision.releaseNs[0];
  }
}

// Order matters on the command line. Settings given before the first --path are the defaults,
// which a path's rule starts from; what follows a --path changes that rule alone, and --dir
// narrows it to one direction.
TEST(RelayOptions, ParsesPathsAndDirectionsAndRefusesNonsense) {
  const char* words[] = {"lossyrelay", "--listen", "127.0.0.4:1770", "--target", "127.0.0.1:1770", "--seed", "9",
                         "--loss", "2", "--path", "sender=127.0.0.3", "--dir", "back", "--delay", "30",
                         "--path", "listen=127.0.0.5:1770", "--every", "20"};
  RelayConfig config;
  std::string error;
  ASSERT_TRUE(ParseRelayOptions(int(std::size(words)), words, &config, &error)) << error;
  EXPECT_EQ(config.seed, 9u);
  EXPECT_EQ(config.forward.lossPercent, 2);
  ASSERT_EQ(config.rules.size(), 2u);
  EXPECT_TRUE(config.rules[0].bySender);
  EXPECT_EQ(config.rules[0].forward.lossPercent, 2);  // from the defaults
  EXPECT_EQ(config.rules[0].back.delayMs, 30u);
  // The delay came after --dir back, so the rule's forward direction stays without one.
  EXPECT_EQ(config.rules[0].forward.delayMs, 0u);
  // The earlier --dir back does not carry over: the second path's setting reaches its forward
  // direction.
  EXPECT_EQ(config.rules[1].forward.model, LossModel::kEveryNth);
  // A path's settings leave the defaults as they were.
  EXPECT_EQ(config.back.delayMs, 0u);

  // Rate caps in kbit/s of 1000 bits, or of 1024 bits (the encoder's unit).
  const char* caps[] = {"lossyrelay", "--listen", "127.0.0.4:2060", "--target", "127.0.0.3:2060",
                        "--rate", "2000", "--path", "sender=127.0.0.1", "--rate-kib", "2000"};
  RelayConfig capped;
  ASSERT_TRUE(ParseRelayOptions(int(std::size(caps)), caps, &capped, &error)) << error;
  EXPECT_EQ(capped.forward.rateBitsPerSecond, 2000000u);
  ASSERT_EQ(capped.rules.size(), 1u);
  // 2000 * 1024, against 2000 * 1000 for the defaults above.
  EXPECT_EQ(capped.rules[0].forward.rateBitsPerSecond, 2048000u);

  // In order: no target, a listening address without a port, a percentage above 100, an option
  // without its value, an unknown way to select a path, an unknown direction, a number with text
  // after it, and an unknown option.
  const std::vector<std::vector<const char*>> bad = {
      {"lossyrelay", "--listen", "127.0.0.4:1770"},
      {"lossyrelay", "--listen", "127.0.0.4", "--target", "127.0.0.1:1"},
      {"lossyrelay", "--listen", "127.0.0.4:1", "--target", "127.0.0.1:1", "--loss", "101"},
      {"lossyrelay", "--listen", "127.0.0.4:1", "--target", "127.0.0.1:1", "--loss"},
      {"lossyrelay", "--listen", "127.0.0.4:1", "--target", "127.0.0.1:1", "--path", "via=1.2.3.4"},
      {"lossyrelay", "--listen", "127.0.0.4:1", "--target", "127.0.0.1:1", "--dir", "up"},
      {"lossyrelay", "--listen", "127.0.0.4:1", "--target", "127.0.0.1:1", "--jitter", "5x"},
      {"lossyrelay", "--listen", "127.0.0.4:1", "--target", "127.0.0.1:1", "--frobnicate"},
  };
  for (const auto& line : bad) {
    RelayConfig refused;
    EXPECT_FALSE(ParseRelayOptions(int(line.size()), line.data(), &refused, &error)) << line.back();
    EXPECT_FALSE(error.empty());
  }
}

// Opens a UDP socket bound to the address, or returns -1. Port 0 lets the system choose a free
// port, which suits senders; the target needs a fixed one, as the relay is told where to send. The
// caller closes the socket.
int RelayTestSocket(const char* address, int port) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  const std::string text = port == 0 ? std::string(address) : std::string(address) + ":" + std::to_string(port);
  if (!ParseRelayAddress(text, &local, true)) return -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
    close(fd);
    return -1;
  }
  // Receives give up after 20 ms, so that the draining loops can notice silence and end.
  timeval wait{0, 20000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait));
  return fd;
}

// Takes datagrams until none came for 20 ms; their first bytes as numbers, and their sources.
std::vector<uint32_t> RelayTestDrain(int fd, std::vector<sockaddr_in>* sources = nullptr) {
  std::vector<uint32_t> got;
  // Ends after ten receives in a row without a full number, which is 200 ms of silence with the
  // timeout of RelayTestSocket. Each datagram that arrives starts the count again.
  for (int quiet = 0; quiet < 10;) {
    uint32_t value = 0;
    sockaddr_in from{};
    socklen_t length = sizeof(from);
    if (recvfrom(fd, &value, sizeof(value), 0, reinterpret_cast<sockaddr*>(&from), &length) == sizeof(value)) {
      got.push_back(value);
      if (sources) sources->push_back(from);
      quiet = 0;
    } else {
      ++quiet;
    }
  }
  return got;
}

// Two senders share one relay: the first has no rule and must lose nothing, the second matches the
// rule that drops every 4th datagram.
TEST(LossyRelay, EachPathKeepsItsOwnSettingsAndAnswersComeBackFromTheListeningAddress) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  TempDir dir;
  const char* words[] = {"lossyrelay", "--listen", "127.0.0.4:5000", "--target", "127.0.0.1:5001", "--seed", "3",
                         "--path", "sender=127.0.0.3", "--every", "4"};
  RelayConfig config;
  std::string error;
  ASSERT_TRUE(ParseRelayOptions(int(std::size(words)), words, &config, &error)) << error;
  config.dropLogPath = dir.Path() + "/drops.txt";
  // Bound before the relay starts, so that nothing it forwards finds the port closed.
  const int target = RelayTestSocket("127.0.0.1", 5001);
  const int clean = RelayTestSocket("127.0.0.2", 0);
  const int lossy = RelayTestSocket("127.0.0.3", 0);
  ASSERT_GE(target, 0);
  ASSERT_GE(clean, 0);
  ASSERT_GE(lossy, 0);
  LossyRelay relay;
  ASSERT_TRUE(relay.Start(config, &error)) << error;
  sockaddr_in relayAddress{};
  ParseRelayAddress("127.0.0.4:5000", &relayAddress);
  for (uint32_t i = 0; i < 40; ++i) {
    // Numbers below 1000 mark the first sender and those from 1000 on the second, so the target
    // can tell them apart although both arrive through the relay.
    const uint32_t a = i, b = 1000 + i;
    ASSERT_EQ(sendto(clean, &a, 4, 0, reinterpret_cast<sockaddr*>(&relayAddress), sizeof(relayAddress)), 4);
    ASSERT_EQ(sendto(lossy, &b, 4, 0, reinterpret_cast<sockaddr*>(&relayAddress), sizeof(relayAddress)), 4);
    // Paces the sending so that the datagrams do not all reach the sockets' queues at once.
    usleep(500);
  }
  std::vector<sockaddr_in> sources;
  const auto arrived = RelayTestDrain(target, &sources);
  int fromClean = 0, fromLossy = 0;
  for (uint32_t value : arrived) (value < 1000 ? fromClean : fromLossy)++;
  EXPECT_EQ(fromClean, 40);
  EXPECT_EQ(fromLossy, 30);  // every 4th of the second sender
  // An answer to each relay socket goes back to its sender, from the relay's listening address.
  std::set<uint16_t> ports;
  for (const sockaddr_in& source : sources) {
    // True only for the first datagram from a port, so each relay socket is answered once and each
    // sender must receive exactly one 7.
    if (ports.insert(source.sin_port).second) {
      const uint32_t answer = 7;
      sendto(target, &answer, 4, 0, reinterpret_cast<const sockaddr*>(&source), sizeof(source));
    }
  }
  // The relay uses a separate socket towards the target for each sender; that is how an answer
  // finds its way back.
  EXPECT_EQ(ports.size(), 2u);
  std::vector<sockaddr_in> answerSources;
  EXPECT_EQ(RelayTestDrain(clean, &answerSources), std::vector<uint32_t>{7});
  ASSERT_EQ(answerSources.size(), 1u);
  EXPECT_EQ(RelayAddressText(answerSources[0]), "127.0.0.4:5000");
  EXPECT_EQ(RelayTestDrain(lossy), std::vector<uint32_t>{7});
  // Stopped before the counters and the drop log are read, so that neither changes any more.
  relay.Stop();

  uint64_t dropped = 0, forwarded = 0;
  for (const RelayCounters& c : relay.Counters()) {
    dropped += c.Dropped();
    forwarded += c.forwarded;
  }
  EXPECT_EQ(dropped, 10u);
  // 40 from the first sender, 30 from the second and the 2 answers.
  EXPECT_EQ(forwarded, 72u);
  FILE* log = fopen(config.dropLogPath.c_str(), "re");
  ASSERT_TRUE(log);
  int lines = 0;
  char line[256];
  while (fgets(line, sizeof(line), log)) {
    ++lines;
    // Each logged drop names the listening address and the second sender; a line about the first
    // one would fail here.
    EXPECT_NE(strstr(line, " 127.0.0.4:5000 127.0.0.3:"), nullptr) << line;
    EXPECT_NE(strstr(line, " fwd "), nullptr) << line;
    EXPECT_NE(strstr(line, " loss "), nullptr) << line;
  }
  fclose(log);
  EXPECT_EQ(lines, 10);
  close(target);
  close(clean);
  close(lossy);
}

// The relay keeps time in whole milliseconds; a datagram that came within one is still held its
// whole delay, however often other datagrams wake the relay meanwhile. Each datagram carries its
// send time, taken before it goes to the relay; its arrival is taken as soon as it is read, so
// the gap measured is never shorter than the relay's hold.
TEST(LossyRelay, EveryDatagramIsHeldAtLeastItsDelay) {
  // The datagrams leave at least 0.25 ms apart over 50 ms or more, longer than the delay of 20 ms,
  // so new arrivals keep coming while earlier ones are held.
  SKIP_WITHOUT_PRIVATE_NETWORK();
  constexpr uint64_t kDelayMs = 20;
  constexpr int kDatagrams = 200;
  const char* words[] = {"lossyrelay", "--listen", "127.0.0.4:5010", "--target", "127.0.0.1:5011", "--delay", "20"};
  RelayConfig config;
  std::string error;
  ASSERT_TRUE(ParseRelayOptions(int(std::size(words)), words, &config, &error)) << error;
  const int target = RelayTestSocket("127.0.0.1", 5011);
  const int sender = RelayTestSocket("127.0.0.2", 0);
  ASSERT_GE(target, 0);
  ASSERT_GE(sender, 0);
  LossyRelay relay;
  ASSERT_TRUE(relay.Start(config, &error)) << error;
  std::vector<uint64_t> heldNs;
  // Reads on its own thread while the main one still sends; reading only afterwards would add
  // waiting time in the socket to the hold and hide a datagram released too early.
  std::thread receiver([&] {
    // Stops once all have come, or after 25 timeouts in a row (half a second), so that a lost
    // datagram fails the count below instead of hanging the test.
    for (int quiet = 0; quiet < 25 && int(heldNs.size()) < kDatagrams;) {
      uint64_t sent = 0;
      if (recv(target, &sent, sizeof(sent), 0) != ssize_t(sizeof(sent))) {
        ++quiet;
        continue;
      }
      heldNs.push_back(ProbeClockNs() - sent);
      quiet = 0;
    }
  });
  sockaddr_in relayAddress{};
  ParseRelayAddress("127.0.0.4:5010", &relayAddress);
  for (int i = 0; i < kDatagrams; ++i) {
    const uint64_t sent = ProbeClockNs();
    ASSERT_EQ(sendto(sender, &sent, sizeof(sent), 0, reinterpret_cast<sockaddr*>(&relayAddress), sizeof(relayAddress)),
              ssize_t(sizeof(sent)));
    usleep(250);
  }
  // Must come before heldNs is read, which the receiver fills without a lock.
  receiver.join();
  relay.Stop();
  ASSERT_EQ(int(heldNs.size()), kDatagrams);
  // The shortest hold decides: one datagram released early is enough to fail.
  EXPECT_GE(*std::min_element(heldNs.begin(), heldNs.end()), kDelayMs * 1000000u);
  close(target);
  close(sender);
}

// Both ends are checked in turn, first the listening address and then the target. The refusal
// comes from Start, after the addresses themselves have been parsed.
TEST(LossyRelay, RefusesAddressesOffLoopback) {
  RelayConfig config;
  sockaddr_in address{};
  ParseRelayAddress("10.0.0.1:5000", &address);
  config.listens.push_back(address);
  ParseRelayAddress("127.0.0.1:5001", &config.target);
  LossyRelay relay;
  std::string error;
  EXPECT_FALSE(relay.Start(config, &error));
  EXPECT_NE(error.find("not a loopback address"), std::string::npos) << error;
  // The listening address takes over the loopback target before the target is replaced, so that
  // this time the target alone is off loopback.
  config.listens[0] = config.target;
  ParseRelayAddress("192.168.1.1:5001", &config.target);
  EXPECT_FALSE(relay.Start(config, &error));
}

}  // namespace
