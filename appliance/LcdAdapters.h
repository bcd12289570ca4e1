// The panel's network adapters: which interfaces it offers, how each is configured (the
// "iface NAME inet METHOD" lines of the interfaces file, the default route of the route file),
// the Adapters and adapter lists that the menu opens, and the set-ups that the network
// configuration program "velnetd" carries out. The interface query is a seam for tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr const char* kLcdInterfacesFile = "/etc/network/interfaces";
constexpr const char* kLcdRouteFile = "/proc/net/route";
constexpr const char* kLcdNetworkProgram = "/usr/local/bin/velnetd";

// "%u.%u.%u.%u" of an address whose first octet is in the top byte.
std::string LcdDottedAddress(uint32_t address);

// One entry of the system's interface-address list.
struct LcdInterface {
  std::string name;
  bool ipv4 = false;
  uint32_t address = 0;  // first octet in the top byte
  uint32_t mask = 0;
  unsigned flags = 0;  // IFF_*
};
// Fills the list; 0, or an errno value on failure.
typedef int (*LcdInterfaceQuery)(std::vector<LcdInterface>* interfaces);
// Null restores the system's list (getifaddrs).
void LcdSetInterfaceQuery(LcdInterfaceQuery query);

// An adapter the panel offers: IPv4, neither loopback nor point-to-point, and a name that does not
// begin with "p2p", "rev" or "sit".
bool LcdQualifyingAdapter(const LcdInterface& interface);

// How the interfaces file configures an adapter.
enum class LcdAdapterMethod { kNone, kStatic, kDhcp };
// The method of the first "iface NAME inet WORD" line (lines read 99 characters at a time) whose
// word contains "static" or "dhcp".
LcdAdapterMethod LcdInterfacesMethod(const char* contents, size_t size, const char* name);
// The default gateway of an adapter from the route file's text (lines read 198 characters at a
// time): the gateway field of the last line of this interface with destination 0, byte order
// reversed to first octet in the top byte. False when there is none.
bool LcdRouteGateway(const char* contents, size_t size, const char* name, uint32_t* gateway);

// The adapter last entered in the menu.
struct LcdAdapterSelection {
  char name[64] = {};
  uint32_t address = 0;
  uint32_t mask = 0;
  uint32_t gateway = 0;
};
// A copy of the selection, and its address, mask or gateway by field (0, 1, 2) for the editors.
LcdAdapterSelection LcdSelectedAdapter();
void LcdSetSelectedAdapterField(int field, uint32_t value);

// Rebuilds the Adapters list ("NO ADAPTERS" when there is none; at most 32 entries).
void LcdBuildAdaptersList();
// The number of qualifying adapters (no limit); 0 when the query fails (logged).
int LcdAdapterCount();
// Selects adapter n (in the Adapters list's order) and rebuilds the adapter list for it; the list
// stays as it was when the query fails or there is no such adapter.
void LcdBuildAdapterList(int n);

// Runs the network program with these arguments, without a shell: its exit status, or -1 when it
// could not be started or did not exit normally (logged).
int LcdRunNetworkProgram(const std::vector<std::string>& arguments);
// The selected adapter's static set-up (configNetDevice name address mask gateway, the gateway ""
// when 0) and DHCP set-up (configNetDeviceAsDHCP name): the program's status, logged; -1 for
// DHCP without a selected adapter.
int LcdApplyStaticSetup();
int LcdApplyDhcpSetup();
