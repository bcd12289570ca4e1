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
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "transport/NetApplication.h"
#include "transport/TransportTestSupport.h"
#include "transport/ZarpMachine.h"
#include "transport/ZarpTestSockets.h"

namespace {

// The scan pass that must have answered a change: the first to begin after it, whose end makes
// the count of passes two more than it was once the change was made (the pass running then may
// have listed the interfaces before).
int PassAfter(MPUDP_MACHINE& machine) { return machine.ScanPasses() + 2; }

// Prints "FAIL: <what>" unless the scan has logged the line by the end of pass number `pass`.
// Counted in passes, not seconds: a loaded machine stretches the passes, not their order.
void ScanExpectBy(LogCapture& log, MPUDP_MACHINE& machine, const std::string& line, int pass) {
  if (!Eventually([&] { return machine.ScanPasses() >= pass; }, std::chrono::seconds(120))) {
    printf("FAIL: the scan made %d passes, not %d\n", machine.ScanPasses(), pass);
  } else if (log.Count(line) == 0) {
    printf("FAIL: not logged by pass %d: %s\n", pass, line.c_str());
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
    machine.Start();
    ScanExpectBy(log, machine, "3 ZARP: ----inited 127.0.11.1:zin0", 1);
    // The rest are skipped (list, built-in rule, down, not included; lo's aliases not included).
    for (const std::string& line : log.Starting("3 ZARP: ----inited")) {
      if (line != "3 ZARP: ----inited 127.0.11.1:zin0") printf("FAIL: %s\n", line.c_str());
    }
    // A renamed interface that now matches the include list gets a flow.
    if (!RunIp({"link", "set", "other0", "down"}) || !RunIp({"link", "set", "other0", "name", "zren0"}) ||
        !RunIp({"link", "set", "zren0", "up"})) {
      printf("FAIL: rename\n");
    }
    ScanExpectBy(log, machine, "3 ZARP: ----inited 127.0.18.1:zren0", PassAfter(machine));
    // An address added, changed and removed.
    RunIp({"addr", "add", "127.0.11.2/24", "dev", "zin0"});
    ScanExpectBy(log, machine, "3 ZARP: ----inited 127.0.11.2:zin0", PassAfter(machine));
    RunIp({"addr", "del", "127.0.11.2/24", "dev", "zin0"});
    RunIp({"addr", "add", "127.0.11.3/24", "dev", "zin0"});
    const int pass = PassAfter(machine);
    ScanExpectBy(log, machine, "3 ZARP: ----exited 127.0.11.2:zin0", pass);
    ScanExpectBy(log, machine, "3 ZARP: ----inited 127.0.11.3:zin0", pass);
    RunIp({"addr", "del", "127.0.11.3/24", "dev", "zin0"});
    ScanExpectBy(log, machine, "3 ZARP: ----exited 127.0.11.3:zin0", PassAfter(machine));
    if (log.Contains("exited 127.0.11.1:zin0")) printf("FAIL: the first address lost its flow\n");
    machine.Stop();
    // Read when the machine starts: "EnableATH0" lets ath0 interfaces carry flows, "anyport"
    // lets the system choose the flows' ports.
    if (ZarpSocketsBoundTo(inet_addr("127.0.11.1")).size() != 0) printf("FAIL: a socket left open\n");
    g_ProfSect.SetInt("EnableATH0", 1);
    g_ProfSect.SetInt("anyport", 1);
    machine.Start();
    ScanExpectBy(log, machine, "3 ZARP: ----inited 127.0.16.1:ath05", 1);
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
