// The Zarp flow scan against the interfaces it finds, in children that set up private networks
// of their own with veth fixtures: include, skip and built-in rules, renamed interfaces, and
// addresses added, changed and removed while the machine runs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "transport/NetApplication.h"
#include "transport/TransportTestSupport.h"
#include "transport/ZarpMachine.h"
#include "transport/ZarpTestSockets.h"

namespace {

// Prints "FAIL: <what>" unless the scan logs the line within about a second (2.5 s allowed on a
// busy machine) of `since`.
void ScanExpectSoon(LogCapture& log, const std::string& line, std::chrono::steady_clock::time_point since) {
  if (!log.WaitFor(line)) {
    printf("FAIL: never logged: %s\n", line.c_str());
  } else if (std::chrono::steady_clock::now() - since > std::chrono::milliseconds(2500)) {
    printf("FAIL: late: %s\n", line.c_str());
  }
}

// Creating, renaming and re-addressing interfaces, each step followed by the scan's answer.
void ScanFixtureBody() {
  std::string reason;
  // Pairs whose peers get addresses of their own, to keep the fixture quick to build.
  struct {
    const char *name, *peer, *address, *peerAddress;
    bool up;
  } const fixtures[] = {
      {"zin0", "vnic5", "127.0.11.1/24", "127.0.13.1/24", true},
      {"zskip0", "virbr5", "127.0.12.1/24", "127.0.14.1/24", true},
      {"vmne5", "ath05", "127.0.15.1/24", "127.0.16.1/24", true},
      {"other0", "p7", "127.0.18.1/24", nullptr, true},
      {"zdown0", "p6", "127.0.17.1/24", nullptr, false},
  };
  if (!EnterPrivateNetwork(&reason)) {
    printf("fixture failed: %s\n", reason.c_str());
    _exit(2);
  }
  for (const auto& f : fixtures) {
    if (!AddVethPair(f.name, f.peer, f.address, f.up) ||
        (f.peerAddress && !RunIp({"addr", "add", f.peerAddress, "broadcast", "+", "dev", f.peer}))) {
      _exit(2);
    }
  }
  MemoryProfile store;
  g_ProfSect.Attach(&store, "KV_HD_ENCODER", nullptr);
  FakeApplication application;
  application.sending.store(false);
  NET_SetApplication(&application);
  LogCapture log;
  {
    MPUDP_MACHINE machine;
    machine.SetTarget(inet_addr("127.0.0.1"), htons(9));
    machine.SetAckTimeout(300);
    machine.SetSendTimeout(500);
    machine.SetPayloadSize(1400, 28);
    for (const char* prefix : {"z", "vnic", "virbr", "vmne", "ath0"}) machine.IncludeInterfaces(prefix);
    machine.SkipInterface("zskip");
    auto since = std::chrono::steady_clock::now();
    machine.Start();
    ScanExpectSoon(log, "3 ZARP: ----inited 127.0.11.1:zin0", since);
    // The rest are skipped (list, built-in rule, down, not included; lo's aliases not included).
    for (const std::string& line : log.Starting("3 ZARP: ----inited")) {
      if (line != "3 ZARP: ----inited 127.0.11.1:zin0") printf("FAIL: %s\n", line.c_str());
    }
    // A renamed interface that now matches the include list gets a flow.
    since = std::chrono::steady_clock::now();
    if (!RunIp({"link", "set", "other0", "down"}) || !RunIp({"link", "set", "other0", "name", "zren0"}) ||
        !RunIp({"link", "set", "zren0", "up"})) {
      printf("FAIL: rename\n");
    }
    ScanExpectSoon(log, "3 ZARP: ----inited 127.0.18.1:zren0", since);
    // An address added, changed and removed.
    since = std::chrono::steady_clock::now();
    RunIp({"addr", "add", "127.0.11.2/24", "dev", "zin0"});
    ScanExpectSoon(log, "3 ZARP: ----inited 127.0.11.2:zin0", since);
    since = std::chrono::steady_clock::now();
    RunIp({"addr", "del", "127.0.11.2/24", "dev", "zin0"});
    RunIp({"addr", "add", "127.0.11.3/24", "dev", "zin0"});
    ScanExpectSoon(log, "3 ZARP: ----exited 127.0.11.2:zin0", since);
    ScanExpectSoon(log, "3 ZARP: ----inited 127.0.11.3:zin0", since);
    since = std::chrono::steady_clock::now();
    RunIp({"addr", "del", "127.0.11.3/24", "dev", "zin0"});
    ScanExpectSoon(log, "3 ZARP: ----exited 127.0.11.3:zin0", since);
    if (log.Contains("exited 127.0.11.1:zin0")) printf("FAIL: the first address lost its flow\n");
    machine.Stop();
    // Read when the machine starts: "EnableATH0" lets ath0 interfaces carry flows, "anyport"
    // lets the system choose the flows' ports.
    if (ZarpSocketsBoundTo(inet_addr("127.0.11.1")).size() != 0) printf("FAIL: a socket left open\n");
    g_ProfSect.SetInt("EnableATH0", 1);
    g_ProfSect.SetInt("anyport", 1);
    since = std::chrono::steady_clock::now();
    machine.Start();
    ScanExpectSoon(log, "3 ZARP: ----inited 127.0.16.1:ath05", since);
    const std::vector<ZarpBoundSocket> sockets = ZarpSocketsBoundTo(inet_addr("127.0.11.1"));
    if (sockets.size() != 1 || sockets[0].port == 7771 || sockets[0].device != "zin0") {
      printf("FAIL: the flow of zin0 should bind to the device on a port of the system's choice\n");
    }
    machine.Stop();
  }
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
  NET_SetApplication(nullptr);
  printf("SCAN DONE\n");
}

TEST(ZarpScanTest, RulesRenamesAndAddressChangesGiveAndTakeFlows) {
  std::string reason;
  if (!PrivateNetworkAvailable(&reason)) GTEST_SKIP() << reason;
  const ChildResult result = RunInChild(ScanFixtureBody);
  EXPECT_TRUE(result.exited && result.status == 0) << result.output;
  EXPECT_NE(result.output.find("SCAN DONE"), std::string::npos) << result.output;
  EXPECT_EQ(result.output.find("FAIL"), std::string::npos) << result.output;
}

}  // namespace
