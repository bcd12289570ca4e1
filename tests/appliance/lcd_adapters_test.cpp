/*
 * Checks the menu lists of network adapters and the set-up commands started from them, without
 * touching the machine's own network. A scripted query supplies the interfaces, and files below a
 * temporary root supply the address methods and routes. Building the list for one adapter also
 * selects it, and the set-up functions then pass that selection to a small recording script in
 * place of the network program. A selection must therefore be built before a set-up is run. Two
 * readers are also tested directly on text.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "appliance/ApplianceRoot.h"
#include "appliance/LcdAdapters.h"
#include "appliance/LcdMenu.h"
#include "common/LogCapture.h"
#include "common/TempDir.h"

namespace {

// Globals, because the query hook is a plain function that gets nothing but its output vector.
// SetUp resets both, so a test starts with no adapters and no error.
std::vector<LcdInterface> g_adapterScript;
int g_adapterQueryError = 0;

// Returns 0 or an errno value, and leaves the output untouched on an error.
int ScriptedAdapterQuery(std::vector<LcdInterface>* interfaces) {
  if (g_adapterQueryError != 0) return g_adapterQueryError;
  *interfaces = g_adapterScript;
  return 0;
}

// Address and mask have the first octet in the highest byte: 0x0A000275 is 10.0.2.117. The
// defaults describe an IPv4 adapter that is up.
LcdInterface ScriptedAdapter(const char* name, uint32_t address, uint32_t mask, unsigned flags = IFF_UP,
                             bool ipv4 = true) {
  LcdInterface interface;
  interface.name = name;
  interface.ipv4 = ipv4;
  interface.address = address;
  interface.mask = mask;
  interface.flags = flags;
  return interface;
}

// Stops at a null text or an empty one, whichever ends the list.
std::vector<std::string> AdapterListTexts(const LcdMenuEntry* list) {
  std::vector<std::string> texts;
  for (int i = 0; list[i].text && list[i].text[0]; ++i) texts.push_back(list[i].text);
  return texts;
}

class LcdAdapters : public ::testing::Test {
 protected:
  void SetUp() override {
    // Parents come before their children because mkdir makes one level at a time.
    for (const char* folder : {"/etc", "/etc/network", "/proc", "/proc/net", "/usr", "/usr/local", "/usr/local/bin"}) {
      mkdir((root_.Path() + folder).c_str(), 0755);
    }
    ApplianceSetRoot(root_.Path().c_str());
    g_adapterScript.clear();
    g_adapterQueryError = 0;
    LcdSetInterfaceQuery(ScriptedAdapterQuery);
  }
  // Both settings are global, and the temporary folder goes away with the fixture after this, so
  // neither may be left pointing at it.
  void TearDown() override {
    LcdSetInterfaceQuery(nullptr);
    ApplianceSetRoot(nullptr);
  }
  // The fatal check leaves only this helper, not the test that called it, though the test is still
  // marked as failed.
  void Write(const char* path, const std::string& contents) {
    ASSERT_TRUE(WriteWholeFile(root_.Path() + path, contents));
  }
  // A network program that records its arguments one per line in brackets and exits with `status`.
  void InstallRecordingProgram(int status) {
    const std::string program = root_.Path() + kLcdNetworkProgram;
    // The brackets make an empty argument visible as "[]" and show where an argument with spaces
    // begins and ends.
    Write(kLcdNetworkProgram, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"" + root_.File("argv") +
                                  "\"\nexit " + std::to_string(status) + "\n");
    // The file has to be executable before it can be started, so this follows the write.
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
  }
  std::string RecordedArguments() { return ReadWholeFile(root_.File("argv")); }
  TempDir root_;
};

// Loopback, the IPv6 entry, point-to-point and the names p2p-wlan0, rev1 and sit0 are left out,
// which leaves three of nine entries. The last has no iface line and so no method, and its text is
// cut to 16 characters.
TEST_F(LcdAdapters, TheListOffersQualifyingAdaptersWithTheirMethod) {
  g_adapterScript = {
      ScriptedAdapter("lo", 0x7F000001, 0xFF000000, IFF_UP | IFF_LOOPBACK),
      ScriptedAdapter("eth0", 0x0A000275, 0xFFFFFF00),
      ScriptedAdapter("eth0", 0, 0, IFF_UP, false),  // its IPv6 address
      ScriptedAdapter("ppp0", 0x0A400001, 0xFFFFFFFF, IFF_UP | IFF_POINTOPOINT),
      ScriptedAdapter("p2p-wlan0", 0x0A500001, 0xFFFFFF00),
      ScriptedAdapter("rev1", 0x0A600001, 0xFFFFFF00),
      ScriptedAdapter("sit0", 0x0A700001, 0xFFFFFF00),
      ScriptedAdapter("eth1", 0xC0A80A02, 0xFFFF0000),
      ScriptedAdapter("averyveryverylongname", 0x0B000001, 0xFF000000),
  };
  // The indented static line for eth0 does not count and neither does the inet6 one, so its method
  // is dhcp. For eth1 the manual line is passed over and static is found.
  Write(kLcdInterfacesFile,
        "auto eth0\n  iface eth0 inet static\niface eth0 inet6 dhcp\niface eth0 inet dhcp\n"
        "iface eth1 inet manual\niface eth1 inet static\n");
  LcdBuildAdaptersList();
  EXPECT_EQ(AdapterListTexts(LcdAdaptersList()),
            (std::vector<std::string>{"eth0 dhcp", "eth1 static", "averyveryverylon"}));
  EXPECT_EQ(LcdAdaptersList()[1].actionId, 7301);
  EXPECT_EQ(LcdAdaptersList()[1].subTable, LcdAdapterList());
  EXPECT_EQ(LcdAdapterCount(), 3);

  // The last entries depend on the method: an adapter on dhcp is offered "SET 2 STATIC", a static
  // one gets "APPLY SETUP" and "ENABLE DHCP".
  LcdBuildAdapterList(0);
  EXPECT_EQ(AdapterListTexts(LcdAdapterList()), (std::vector<std::string>{"IP", "MSK", "GW", "SET 2 STATIC"}));
  EXPECT_STREQ(LcdSelectedAdapter().name, "eth0");
  EXPECT_EQ(LcdSelectedAdapter().address, 0x0A000275u);
  EXPECT_EQ(LcdSelectedAdapter().mask, 0xFFFFFF00u);
  LcdBuildAdapterList(1);
  EXPECT_EQ(AdapterListTexts(LcdAdapterList()),
            (std::vector<std::string>{"IP", "MSK", "GW", "APPLY SETUP", "ENABLE DHCP"}));
  EXPECT_EQ(LcdAdapterList()[4].actionId, 7006);
}

TEST_F(LcdAdapters, NoAdapterOrAFailedQueryGivesNoAdaptersAndKeepsTheAdapterList) {
  LcdBuildAdaptersList();  // no files at all
  EXPECT_EQ(AdapterListTexts(LcdAdaptersList()), (std::vector<std::string>{"NO ADAPTERS"}));
  // The placeholder leads nowhere, so it has no sub-table.
  EXPECT_EQ(LcdAdaptersList()[0].subTable, nullptr);

  g_adapterScript = {ScriptedAdapter("eth0", 0x0A000001, 0xFF000000)};
  LcdBuildAdapterList(0);  // no interfaces file: static
  const std::vector<std::string> before = AdapterListTexts(LcdAdapterList());
  EXPECT_EQ(before.back(), "ENABLE DHCP");
  LogCapture log;
  // The query's errno value is expected to reach the log as its system text, "Permission denied".
  g_adapterQueryError = EACCES;
  LcdBuildAdaptersList();
  EXPECT_EQ(AdapterListTexts(LcdAdaptersList()), (std::vector<std::string>{"NO ADAPTERS"}));
  LcdBuildAdapterList(0);
  // A failed query must not half-build the adapter's list; the entries from before stay, while the
  // list of adapters falls back to its placeholder.
  EXPECT_EQ(AdapterListTexts(LcdAdapterList()), before);
  EXPECT_EQ(LcdAdapterCount(), 0);
  EXPECT_TRUE(log.Contains("createAdaptersMenu : Permission denied"));
  EXPECT_TRUE(log.Contains("createAdapterMenu : Permission denied"));
  // This line is logged by the count call, so the check has to come after it.
  EXPECT_TRUE(log.Contains("getAdaptersCount : Permission denied"));
}

TEST_F(LcdAdapters, TheGatewayComesFromTheLastDefaultRouteOfTheAdapter) {
  g_adapterScript = {ScriptedAdapter("eth0", 0x0A000275, 0xFFFFFF00)};
  Write(kLcdRouteFile,
        "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\n"
        "eth0\t00000000\t0102000A\t0003\t0\t0\t0\t00000000\n"
        "eth1\t00000000\t0202000A\t0003\t0\t0\t0\t00000000\n"
        "eth0\t0002000A\t00000000\t0001\t0\t0\t0\t00FFFFFF\n"
        "eth0\t00000000\t0302000A\t0003\t0\t0\t0\t00000000\n");
  LcdBuildAdapterList(0);
  EXPECT_EQ(LcdSelectedAdapter().gateway, 0x0A000203u);
}

// The first line that gives dhcp or static decides, so loopback is passed over. The name must
// match in full, eth00 is not eth0, and a percent sign in it is plain text. A last line without a
// newline still counts.
TEST(LcdAdapterFiles, ReadersOfTheInterfacesAndRouteFiles) {
  const struct {
    const char* text;
    const char* name;
    LcdAdapterMethod method;
  } methods[] = {
      {"iface eth0 inet dhcp\n", "eth0", LcdAdapterMethod::kDhcp},
      {"iface eth0 inet static\niface eth0 inet dhcp\n", "eth0", LcdAdapterMethod::kStatic},
      {"iface eth0 inet loopback\niface eth0 inet dhcp", "eth0", LcdAdapterMethod::kDhcp},
      {"iface eth00 inet dhcp\n", "eth0", LcdAdapterMethod::kNone},
      {"iface eth0 inet6 dhcp\n", "eth0", LcdAdapterMethod::kNone},
      {"# iface eth0 inet dhcp\n", "eth0", LcdAdapterMethod::kNone},
      {"iface a%sb inet dhcp\n", "a%sb", LcdAdapterMethod::kDhcp},
      {"", "eth0", LcdAdapterMethod::kNone},
  };
  for (const auto& c : methods) {
    EXPECT_EQ(LcdInterfacesMethod(c.text, strlen(c.text), c.name), c.method) << c.text;
  }
  // A line longer than 99 characters is read in pieces: its tail is a line of its own.
  const std::string longLine = std::string(99, '#') + "iface eth0 inet dhcp\n";
  // The 99 '#' characters fill the first piece exactly, so the next piece starts with "iface" and
  // is matched.
  EXPECT_EQ(LcdInterfacesMethod(longLine.data(), longLine.size(), "eth0"), LcdAdapterMethod::kDhcp);

  uint32_t gateway = 0;
  // Only the middle line is usable: "zz" is not hex and the third line's fields do not have eight
  // digits. 0101A8C0 reversed is 0xC0A80101, 192.168.1.1. Had the third been accepted, it would
  // have replaced it as the later one.
  const std::string routes = "eth0 00000000 zz\neth0 00000000 0101A8C0\neth0 0 123456789\n";
  EXPECT_TRUE(LcdRouteGateway(routes.data(), routes.size(), "eth0", &gateway));
  EXPECT_EQ(gateway, 0xC0A80101u);
  EXPECT_FALSE(LcdRouteGateway(routes.data(), routes.size(), "eth1", &gateway));
}

TEST_F(LcdAdapters, SetUpsRunTheProgramWithOneArgumentEach) {
  InstallRecordingProgram(3);
  // The semicolon and the space in the name show that it arrives as one argument, unsplit.
  g_adapterScript = {ScriptedAdapter("we;ird 0", 0x0A000275, 0xFFFFFF00)};
  LcdBuildAdapterList(0);
  LogCapture log;
  // The result is the program's own exit status, here 3, so the call has waited for it to end and
  // the recorded arguments are complete.
  EXPECT_EQ(LcdApplyStaticSetup(), 3);
  // With no route file there is no gateway; it is still passed, as an empty fifth argument.
  EXPECT_EQ(RecordedArguments(), "[configNetDevice]\n[we;ird 0]\n[10.0.2.117]\n[255.255.255.0]\n[]\n");
  EXPECT_TRUE(log.Contains("-> 3"));

  // Field 2 is the gateway and field 0 the address; the mask keeps the value from the query.
  LcdSetSelectedAdapterField(2, 0x0A000201);
  LcdSetSelectedAdapterField(0, 0x0A000276);
  EXPECT_EQ(LcdApplyStaticSetup(), 3);
  EXPECT_EQ(RecordedArguments(), "[configNetDevice]\n[we;ird 0]\n[10.0.2.118]\n[255.255.255.0]\n[10.0.2.1]\n");

  EXPECT_EQ(LcdApplyDhcpSetup(), 3);
  EXPECT_EQ(RecordedArguments(), "[configNetDeviceAsDHCP]\n[we;ird 0]\n");
  EXPECT_TRUE(log.Contains("DHCP setup result 3"));
}

TEST_F(LcdAdapters, WithoutTheProgramOrASelectionTheSetUpsFailLoudly) {
  g_adapterScript = {ScriptedAdapter("eth0", 0x0A000275, 0xFFFFFF00)};
  LcdBuildAdapterList(0);
  LogCapture log;
  EXPECT_EQ(LcdApplyStaticSetup(), -1);
  EXPECT_TRUE(log.Contains("cannot start"));
  LcdBuildAdapterList(5);  // no such adapter: the selection is emptied
  // The result is -1 as for a program that cannot start, so only the log tells the two apart.
  EXPECT_EQ(LcdApplyDhcpSetup(), -1);
  EXPECT_TRUE(log.Contains("no device name?"));
}

}  // namespace
