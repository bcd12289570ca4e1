/*
 * Finds the local addresses the IP transport sends from. A scan walks the getifaddrs list, drops
 * entries by name or address, logs the rest and gives the first two that are up and IPv4 to the
 * two slots of g_localIp, copying them into the link records as well. g_mutex guards the slots,
 * and readers get a copy that outlives the lock. A filled slot is kept by later scans, so
 * IpClearLocalAddresses comes before a fresh one. get_if_name and GetLocalIpAddress walk the list
 * by themselves, with looser rules and without touching the slots.
 */
#include "transport/IpInterfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"

namespace {

constexpr const char* kTag = "IPIF";
constexpr size_t kLineSize = 256;
constexpr size_t kAddressSize = 1024;
constexpr const char* kLoopback = "127.0.0.1";
constexpr const char* kNoAddress = "0.0.0.0";
constexpr const char* kSkipKeys[] = {"intskip", "intskip1", "intskip2", "intskip3", "intskip4"};

std::mutex g_mutex;
// Indexed by link. An empty string marks a free slot, which is also the state at program start
// because statics begin zeroed.
char g_localIp[2][kAddressSize];  // under g_mutex

// Entries that can carry traffic: an address with netmask and broadcast or peer address.
bool HasAddressAndMask(const ifaddrs& entry) {
  // getifaddrs may leave these pointers null. This test has to come before IsIpv4, which reads
  // through ifa_addr unchecked.
  return entry.ifa_addr && entry.ifa_netmask && entry.ifa_broadaddr;
}

bool IsIpv4(const ifaddrs& entry) { return entry.ifa_addr->sa_family == AF_INET; }

bool IsUp(const ifaddrs& entry) { return (entry.ifa_flags & IFF_UP) != 0; }

bool StartsWith(const char* text, const char* prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool IsVirtualName(const char* name) { return StartsWith(name, "vmne") || StartsWith(name, "vnic"); }

// Dotted text of an IPv4 or IPv6 socket address; "0.0.0.0" when missing or of another family.
void AddressText(const sockaddr* address, char* text, size_t size) {
  // Written first so that the text is valid on each path. A family other than IPv4 or IPv6 keeps
  // this value, which IsSkipped and IsUsableAddress then reject.
  strlcpy(text, kNoAddress, size);
  if (!address) return;
  if (address->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, socklen_t(size));
  } else if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text, socklen_t(size));
  }
}

bool IsUsableAddress(const char* address) { return strcmp(address, kLoopback) != 0 && strcmp(address, kNoAddress) != 0; }

// Rules 2 to 5 of the scan, each logged.
bool IsSkipped(const char* name, const char* address) {
  // "virbr" is tested here and not in IsVirtualName, so GetLocalIpAddress, which calls only the
  // latter, can still return the address of such an interface.
  if (IsVirtualName(name) || StartsWith(name, "virbr")) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Skip virtual %s", name);
    return true;
  }
  if (strcmp(address, kLoopback) == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Skip loopback 127.0.0.1");
    return true;
  }
  if (strcmp(address, kNoAddress) == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Skip invalid 0.0.0.0");
    return true;
  }
  if (g_ProfSect.GetInt("EnableATH0", 0) == 0 && StartsWith(name, "ath0")) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Skip %s interface", "ath0");
    return true;
  }
  for (int i = 0; i < 5; ++i) {
    char value[64];
    g_ProfSect.GetString(kSkipKeys[i], value, "none", sizeof(value));
    // An empty value must be passed over, since as a prefix it would match every name. Only the
    // beginning is compared: "eth1" skips eth1 and also eth10.
    if (value[0] == '\0' || !StartsWith(name, value)) continue;
    LogPrint(i == 0 ? LOG_INFO : LOG_WARNING, LogTimer(), kTag, "Skip [%s=%s] Interface %s skipped", kSkipKeys[i],
             value, name);
    return true;
  }
  return false;
}

// Appends " MTU=..." to the line; false when no socket could be opened to ask.
bool AppendMtu(char* line, const char* name) {
  // The socket carries no traffic; SIOCGIFMTU just needs a descriptor to be asked through. The
  // interface is chosen by the name in the request.
  const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Error [get_if_name] socket(AF_INET, SOCK_DGRAM, 0) - %i %s", errno,
             strerror(errno));
    return false;
  }
  ifreq request{};
  strlcpy(request.ifr_name, name, sizeof(request.ifr_name));
  if (ioctl(probe, SIOCGIFMTU, &request) == 0) {
    AppendFormat256(line, " MTU=%d   ", request.ifr_mtu);
  } else {
    // A failed query costs the line its MTU but still returns true, so the interface can be
    // assigned all the same.
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ioctl - %i %s", errno, strerror(errno));
  }
  close(probe);
  return true;
}

// Under g_mutex: the first free of Local_IP and Local_IP2 takes the address.
void Assign(const ifaddrs& entry, const char* address, char* line) {
  // With eth0, eth1 and eth2 all usable, the first two fill slots 0 and 1, and eth2 falls through
  // the loop unassigned and is merely logged.
  for (int link = 0; link < 2; ++link) {
    if (g_localIp[link][0] != '\0') continue;
    strlcpy(g_localIp[link], address, kAddressSize);
    AppendFormat256(line, "-assigned #%d", link + 1);
    NetLinkStats& record = LinkStats(link);
    strlcpy(record.name, entry.ifa_name, sizeof(record.name));
    strlcpy(record.address, address, sizeof(record.address));
    return;
  }
}

// Under g_mutex.
void ScanEntry(const ifaddrs& entry) {
  if (!HasAddressAndMask(entry)) return;
  char address[INET6_ADDRSTRLEN];
  char peer[INET6_ADDRSTRLEN];
  char mask[INET6_ADDRSTRLEN];
  AddressText(entry.ifa_addr, address, sizeof(address));
  // Tested before the log line is built, so a skipped entry shows up only with the reason
  // IsSkipped logs.
  if (IsSkipped(entry.ifa_name, address)) return;
  AddressText(entry.ifa_broadaddr, peer, sizeof(peer));
  AddressText(entry.ifa_netmask, mask, sizeof(mask));
  char line[kLineSize];
  FormatString256(line, "%6s (%15s) : ", entry.ifa_name, address);
  AppendFormat256(line, "%s", IsUp(entry) ? "UP  " : "DOWN");
  if (entry.ifa_flags & IFF_PROMISC) AppendFormat256(line, ", PROMISCUOUS");
  if (entry.ifa_addr->sa_family == AF_INET6) AppendFormat256(line, ", AF_INET6");
  // Without a socket the entry is dropped here, neither assigned nor logged as a line.
  if (!AppendMtu(line, entry.ifa_name)) return;
  AppendFormat256(line, "gw:%15s ", peer);
  AppendFormat256(line, "mask:%15s ", mask);
  // Interfaces that are down or IPv6 are logged but take no slot. Assign runs before the print
  // because it adds its "-assigned" note to the line.
  if (IsUp(entry) && IsIpv4(entry)) Assign(entry, address, line);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s", line);
}

const char* AssignedOrNone(const char* address) { return address[0] ? address : "NOT-ASSIGNED"; }

// Under g_mutex.
void ScanLocked() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP_GetHostInfo ....., NetworkMultiplex=%s", NetworkModeName(g_NetworkMode.load()));
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "getifaddrs - %i %s", errno, strerror(errno));
    return;
  }
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) ScanEntry(*entry);
  freeifaddrs(list);
  LogPrint(LOG_INFO, LogTimer(), kTag, "Encoder IP #1/Local_IP  is set to %s", AssignedOrNone(g_localIp[0]));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Encoder IP #2/Local_IP2 is set to %s", AssignedOrNone(g_localIp[1]));
}

// Lets callers use the text after g_mutex is released. The buffer is one per thread and shared by
// IpLocalAddress and IpInterfaceAddress, so the next call to either on the same thread overwrites
// the earlier result.
const char* ThreadCopy(const char* text) {
  static thread_local char copy[kAddressSize];
  strlcpy(copy, text, sizeof(copy));
  return copy;
}

}  // namespace

void IpScanInterfaces() {
  std::lock_guard<std::mutex> hold(g_mutex);
  ScanLocked();
}

void IpClearLocalAddresses() {
  std::lock_guard<std::mutex> hold(g_mutex);
  g_localIp[0][0] = '\0';
  g_localIp[1][0] = '\0';
}

const char* IpLocalAddress(int link) {
  std::lock_guard<std::mutex> hold(g_mutex);
  return ThreadCopy(link == 0 || link == 1 ? g_localIp[link] : "");
}

const char* IpInterfaceAddress(int n) {
  std::lock_guard<std::mutex> hold(g_mutex);
  // Calls ScanLocked and not IpScanInterfaces, because g_mutex is already held and a std::mutex
  // cannot be locked twice by one thread. An empty second slot alone starts no scan.
  if (g_localIp[0][0] == '\0') ScanLocked();
  if ((n == 0 || n == 1) && g_localIp[n][0] != '\0') return ThreadCopy(g_localIp[n]);
  return ThreadCopy("N/A");
}

// Counts list entries, so an interface with two IPv4 addresses counts twice. Interfaces that are
// down, virtual or named by the skip settings count too, and a failed MTU query is printed without
// lowering the count.
int get_if_name() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs");
    return 0;
  }
  int count = 0;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!HasAddressAndMask(*entry) || !IsIpv4(*entry)) continue;
    char address[INET6_ADDRSTRLEN];
    AddressText(entry->ifa_addr, address, sizeof(address));
    if (!IsUsableAddress(address)) continue;
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0) {
      perror("[get_if_name] socket(AF_INET, SOCK_DGRAM, 0)");
      continue;
    }
    ifreq request{};
    strlcpy(request.ifr_name, entry->ifa_name, sizeof(request.ifr_name));
    if (ioctl(probe, SIOCGIFMTU, &request) != 0) perror("ioctl");
    close(probe);
    ++count;
  }
  freeifaddrs(list);
  return count;
}

const char* GetLocalIpAddress(int) {
  static thread_local char text[kAddressSize];
  // The answer when the list cannot be read or no entry passes the tests.
  strlcpy(text, kLoopback, sizeof(text));
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs");
    return text;
  }
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!HasAddressAndMask(*entry) || !IsIpv4(*entry) || IsVirtualName(entry->ifa_name) || !IsUp(*entry)) continue;
    char address[INET6_ADDRSTRLEN];
    AddressText(entry->ifa_addr, address, sizeof(address));
    // Each match overwrites the one before, so the last in list order wins, whereas the scan above
    // prefers the first.
    if (IsUsableAddress(address)) strlcpy(text, address, sizeof(text));
  }
  freeifaddrs(list);
  return text;
}

// The capacity is fixed at kLineSize and not passed in, so the buffer must really hold 256 bytes.
// Longer text is cut.
int FormatString256(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vslprintf(buffer, long(kLineSize), format, args);
  va_end(args);
  return length;
}

// Looks for the end of the present text, so the buffer must already be terminated. ScanEntry
// therefore starts its line with FormatString256.
int AppendFormat256(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vclprintf(buffer, kLineSize, format, args);
  va_end(args);
  return length;
}
