/*
 * Looks up a network interface's IPv4 or link-layer address, with its name, by position or by
 * interface name. A public call first puts placeholder text in the outputs, then hands FindEntry a
 * filter that decides which entries count and a step that copies the chosen one out. On a miss the
 * placeholders are therefore what the caller sees. Nothing is kept between calls, so a position
 * can mean another interface once the system's list changes.
 */
#include "framework/system/SystemNet.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"
#include "framework/system/SystemTypes.h"

namespace {

// The longest dotted IPv4 text has 15 characters, so 16 holds it with its NUL.
constexpr size_t kTextSize = 16;  // callers' text outputs hold at least this much
constexpr size_t kNameSize = IF_NAMESIZE;

using EntryFilter = std::function<bool(const ifaddrs&)>;

// Walks the interface list once and returns the index-th entry the filter accepts.
// The list is released before returning; the copy of the entry's data is done by `take`.
bool FindEntry(int index, const EntryFilter& accept, const std::function<void(const ifaddrs&)>& take) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    SystemLog(5, "FRWK", "getifaddrs: %s", strerror(errno));
    return false;
  }
  bool found = false;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!accept(*entry)) continue;
    // Only accepted entries use up the index: with index 1 the first match lowers it to 0 and the
    // second is taken. A negative index never meets 0 and finds nothing.
    if (index-- == 0) {
      // The entry points into the list, so it must be copied out before freeifaddrs.
      take(*entry);
      found = true;
      break;
    }
  }
  freeifaddrs(list);
  return found;
}

// An interface without an address is listed with a null ifa_addr, so the pointer is tested before
// the family.
bool IsIpv4(const ifaddrs& entry) { return entry.ifa_addr && entry.ifa_addr->sa_family == AF_INET; }

// Gives host byte order, which the constants compared below are written in. The caller must have
// checked that the family is AF_INET.
uint32_t Ipv4Of(const sockaddr* address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

bool IsUsableAddress(uint32_t address) { return address != 0 && address != 0x7F000001u; }

bool IsPhysicalIpv4(const ifaddrs& entry) {
  // ifa_broadaddr shares its storage with the destination address, so point-to-point links pass
  // this test too.
  if (!IsIpv4(entry) || !entry.ifa_netmask || !entry.ifa_broadaddr) return false;
  const uint32_t address = Ipv4Of(entry.ifa_addr);
  if (!IsUsableAddress(address) || address == 0xFFFFFFFFu) return false;
  return strncmp(entry.ifa_name, "vmne", 4) != 0 && strncmp(entry.ifa_name, "vnic", 4) != 0;
}

void CopyName(const ifaddrs& entry, char* name) {
  if (name) strlcpy(name, entry.ifa_name, kNameSize);
}

// The IPv4 look-ups show "N/A" to callers that ignore the result.
void PresetNotAvailable(char* text, char* name) {
  if (text) strlcpy(text, "N/A", kTextSize);
  if (name) name[0] = '\0';
}

void TakeIpv4(const ifaddrs& entry, char* text, char* name) {
  in_addr address = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr)->sin_addr;
  if (text) inet_ntop(AF_INET, &address, text, kTextSize);
  CopyName(entry, name);
}

int FindIpv4(int index, char* text, char* name, const EntryFilter& accept) {
  return FindEntry(index, accept, [&](const ifaddrs& entry) { TakeIpv4(entry, text, name); }) ? 1 : 0;
}

bool HasLinkLayerAddress(const ifaddrs& entry) {
  if (!entry.ifa_addr || entry.ifa_addr->sa_family != AF_PACKET) return false;
  const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
  // The six bytes read below must exist. Loopback usually has six zero bytes, which the loop turns
  // down.
  if (link->sll_halen < 6) return false;
  for (int i = 0; i < 6; ++i) {
    if (link->sll_addr[i] != 0) return true;
  }
  return false;
}

}  // namespace

int GetMacAddressByIndex(int index, char* text, char* name) {
  if (text) text[0] = '\0';
  if (name) name[0] = '\0';
  return FindEntry(index, HasLinkLayerAddress,
                   [&](const ifaddrs& entry) {
                     const auto* link = reinterpret_cast<const sockaddr_ll*>(entry.ifa_addr);
                     // Six bytes give 12 digits, and 13 leaves room for the NUL; a smaller size
                     // would drop the last byte.
                     if (text) bintostr(text, 13, link->sll_addr, 6);
                     CopyName(entry, name);
                   })
             ? 1
             : 0;
}

int GetIpAddressByIndex(int index, char* text, char* name) {
  PresetNotAvailable(text, name);
  return FindIpv4(index, text, name, IsIpv4);
}

int GetIpAddressByName(const char* interfaceName, char* text, char* name) {
  PresetNotAvailable(text, name);
  // Index 0 stops at the first match, so an interface with several IPv4 addresses yields the one
  // listed first.
  return FindIpv4(0, text, name, [interfaceName](const ifaddrs& entry) {
    if (!IsIpv4(entry) || !IsUsableAddress(Ipv4Of(entry.ifa_addr))) return false;
    return !interfaceName || strcmp(entry.ifa_name, interfaceName) == 0;
  });
}

int GetPhysIpAddressByIndex(int index, char* text, char* name) {
  PresetNotAvailable(text, name);
  return FindIpv4(index, text, name, IsPhysicalIpv4);
}

int GetUpPhysIpAddressByIndex(int index, char* text, char* name) {
  PresetNotAvailable(uintptr_t(text) > kSmallestValidPointer ? text : nullptr, name);
  return FindIpv4(index, text, name,
                  [](const ifaddrs& entry) { return (entry.ifa_flags & IFF_UP) && IsPhysicalIpv4(entry); });
}
