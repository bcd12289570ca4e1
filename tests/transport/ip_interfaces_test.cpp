// The interface scan and look-ups, in the test program's private network (lo with 127.0.0.2 and
// 127.0.0.3) and in children that set up namespaces of their own with veth fixtures.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "transport/IpInterfaces.h"
#include "transport/IpTransport.h"
#include "transport/NetLinkStats.h"

namespace {

// Each test starts from an empty in-memory profile behind the global g_ProfSect. Keys a test sets
// before it calls InFixtureNetwork also hold inside the child, so one test can run several
// children with different settings.
class IpInterfaces : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_PRIVATE_NETWORK();
    store_.Clear();
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
  }
  // The profile object outlives the fixture, while store_ is destroyed with it, so the store must
  // be detached here or later reads would go through a dangling pointer.
  void TearDown() override { g_ProfSect.Attach(nullptr, nullptr, nullptr); }

  // Runs the body in a child inside a fresh private network with the veth fixtures: vnic0/vmne1,
  // virbr0/ath0 and eth0/peer0, all up with 127.x addresses (peer0 without one).
  ChildResult InFixtureNetwork(const std::function<void()>& body) {
    return RunInChild([&] {
      std::string reason;
      // The chain stops at the first step that fails. Its order matters: a pair must exist before
      // its second end can be given an address. Status 2 marks a failed setup.
      if (!EnterPrivateNetwork(&reason) || !AddVethPair("vnic0", "vmne1", "127.0.1.1/24", true) ||
          !RunIp({"addr", "add", "127.0.2.1/24", "broadcast", "+", "dev", "vmne1"}) ||
          !AddVethPair("virbr0", "ath0", "127.0.3.1/24", true) ||
          !RunIp({"addr", "add", "127.0.4.1/24", "broadcast", "+", "dev", "ath0"}) ||
          !AddVethPair("eth0", "peer0", "127.0.5.1/24", true)) {
        printf("fixture failed: %s\n", reason.c_str());
        _exit(2);
      }
      IpClearLocalAddresses();  // as a fresh process
      body();
    });
  }

  MemoryProfile store_;
};

bool Has(const ChildResult& result, const std::string& text) { return result.output.find(text) != std::string::npos; }

// The whole output line that holds the text ("" when none does).
std::string LineWith(const ChildResult& result, const std::string& text) {
  const size_t found = result.output.find(text);
  if (found == std::string::npos) return "";
  const size_t start = result.output.rfind('\n', found);
  // Without an earlier newline the text is on the first line, so the cut starts at 0. In "a\n!b\n"
  // a search for "b" finds 3, the newline before it is at 1, and the cut starts at 2.
  const size_t from = start == std::string::npos ? 0 : start + 1;
  // In that example the next newline is at 4, so two characters, "!b", are returned. For a last
  // line without a newline the count becomes huge and substr stops at the end of the output.
  return result.output.substr(from, result.output.find('\n', found) - from);
}

TEST_F(IpInterfaces, ScanAssignsTheTwoAliasesOfLoAndSkipsLoopback) {
  LogCapture log;
  IpClearLocalAddresses();
  IpScanInterfaces();
  EXPECT_STREQ(IpLocalAddress(0), "127.0.0.2");
  EXPECT_STREQ(IpLocalAddress(1), "127.0.0.3");
  EXPECT_EQ(log.Count("3 IPIF: Skip loopback 127.0.0.1"), 1);
  EXPECT_EQ(log.Count("3 IPIF: Encoder IP #1/Local_IP  is set to 127.0.0.2"), 1);
  EXPECT_EQ(log.Count("3 IPIF: Encoder IP #2/Local_IP2 is set to 127.0.0.3"), 1);
  const auto lines = log.Starting("3 IPIF:     lo ");
  ASSERT_EQ(lines.size(), 2u);
  // rfind with position 0 can match at the start only, so this is a prefix test that leaves the
  // rest of the line free. Addresses are padded to 15 columns.
  EXPECT_EQ(lines[0].rfind("3 IPIF:     lo (      127.0.0.2) : UP   MTU=65536   gw:      127.0.0.2 mask:      255.0.0.0 "
                           "-assigned #1",
                           0),
            0u)
      << lines[0];
  EXPECT_STREQ(LinkStats(1).name, "lo");
  EXPECT_STREQ(LinkStats(1).address, "127.0.0.3");
}

TEST_F(IpInterfaces, LookUpsAnswerFromTheAssignedAddresses) {
  IpClearLocalAddresses();
  EXPECT_STREQ(IpInterfaceAddress(1), "127.0.0.3");  // scans first
  EXPECT_STREQ(IpInterfaceAddress(0), "127.0.0.2");
  // Only 0 and 1 are valid indexes; one past either end gives the text "N/A", not a null pointer.
  EXPECT_STREQ(IpInterfaceAddress(2), "N/A");
  EXPECT_STREQ(IpInterfaceAddress(-1), "N/A");
  // The result is a count, not a name: the two aliases, without 127.0.0.1.
  EXPECT_EQ(get_if_name(), 2);
  EXPECT_STREQ(GetLocalIpAddress(0), "127.0.0.3");
}

TEST_F(IpInterfaces, SkipRulesLogTheirLines) {
  // Part of a name is enough for a match: "eth" skips eth0.
  g_ProfSect.SetString("intskip", "eth");
  const ChildResult skipped = InFixtureNetwork([] { IpScanInterfaces(); });
  ASSERT_EQ(skipped.status, 0) << skipped.output;
  for (const char* line : {"IPIF: Skip virtual vnic0", "IPIF: Skip virtual vmne1", "IPIF: Skip virtual virbr0",
                           "IPIF: Skip ath0 interface", "IPIF: Skip [intskip=eth] Interface eth0 skipped"}) {
    EXPECT_TRUE(Has(skipped, line)) << line << "\n" << skipped.output;
  }
  EXPECT_FALSE(Has(skipped, "peer0")) << skipped.output;  // no address: left out silently

  // The first rule is removed so that only intskip3 can be what skips eth0 in the second run.
  g_ProfSect.SetString("intskip", nullptr);
  g_ProfSect.SetString("intskip3", "eth0");
  g_ProfSect.SetInt("EnableATH0", 1);
  const ChildResult other = InFixtureNetwork([] { IpScanInterfaces(); });
  const std::string warning = LineWith(other, "IPIF: Skip [intskip3=eth0] Interface eth0 skipped");
  ASSERT_FALSE(warning.empty()) << other.output;
  EXPECT_EQ(warning[0], '!') << warning;  // level 4
  EXPECT_FALSE(Has(other, "Skip ath0 interface")) << other.output;
  EXPECT_TRUE(Has(other, "IPIF:   ath0 (      127.0.4.1) : UP")) << other.output;

  // The defaults ("none") skip nothing ordinary.
  g_ProfSect.SetString("intskip3", nullptr);
  const ChildResult plain = InFixtureNetwork([] {
    IpScanInterfaces();
    printf("count=%d local=%s\n", get_if_name(), GetLocalIpAddress(0));
  });
  EXPECT_TRUE(Has(plain, "IPIF:   eth0 (      127.0.5.1) : UP")) << plain.output;
  EXPECT_FALSE(Has(plain, "Interface eth0 skipped")) << plain.output;
  EXPECT_TRUE(Has(plain, "count=7 local=127.0.5.1")) << plain.output;
}

// Without the aliases the first interface that is up gets #1; one that is down is listed only.
TEST_F(IpInterfaces, InterfacesThatAreDownAreListedButNotAssigned) {
  g_ProfSect.SetInt("EnableATH0", 1);
  const ChildResult result = InFixtureNetwork([] {
    if (!RunIp({"addr", "del", "127.0.0.2/8", "dev", "lo"}) || !RunIp({"addr", "del", "127.0.0.3/8", "dev", "lo"}) ||
        !RunIp({"link", "set", "eth0", "down"})) {
      _exit(3);
    }
    IpScanInterfaces();
    printf("local=%s\n", GetLocalIpAddress(0));
  });
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(Has(result, "IPIF:   eth0 (      127.0.5.1) : DOWN")) << result.output;
  // ath0 comes before its peer virbr0, which the scan skips and the LED address does not.
  EXPECT_TRUE(Has(result, "IPIF: Encoder IP #1/Local_IP  is set to 127.0.4.1")) << result.output;
  EXPECT_TRUE(Has(result, "IPIF: Encoder IP #2/Local_IP2 is set to NOT-ASSIGNED")) << result.output;
  EXPECT_TRUE(Has(result, "local=127.0.3.1")) << result.output;
}

TEST_F(IpInterfaces, OpenWithoutAnyUsableAddressReportsTheNetworkDown) {
  const ChildResult result = RunInChild([] {
    std::string reason;
    if (!EnterPrivateNetwork(&reason) || !RunIp({"addr", "del", "127.0.0.2/8", "dev", "lo"}) ||
        !RunIp({"addr", "del", "127.0.0.3/8", "dev", "lo"})) {
      _exit(2);
    }
    const int opened = IpTransportOpen("127.0.0.1", "", 5001, 5001);
    // _exit does not flush stdio buffers, so without this the log lines checked below could be
    // lost.
    fflush(stdout);
    // Status 0 therefore also proves that the open returned 0; 2 means the setup failed and 3 that
    // the open returned something else.
    _exit(opened == 0 ? 0 : 3);
  });
  EXPECT_EQ(result.status, 0) << result.output;
  EXPECT_TRUE(Has(result, "IPIF: IP network is down!")) << result.output;
  EXPECT_TRUE(Has(result, "IPIF: Encoder IP #1/Local_IP  is set to NOT-ASSIGNED")) << result.output;
}

}  // namespace
