/*
 * Lists the machine's network adapters in the menu, keeps the one being edited, and applies its
 * setup through an external program. LcdBuildAdaptersList fills the list of adapters; picking one
 * runs LcdBuildAdapterList, which loads the selection from the system. The panel then edits single
 * fields, and LcdApplyStaticSetup or LcdApplyDhcpSetup works on a copy of the result. The menu
 * hold guards the selection and the lists. Queries, file reads and the external program run
 * outside it, so slow work doesn't block the menu.
 */
#include "appliance/LcdAdapters.h"

#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "appliance/ApplianceRoot.h"
#include "appliance/LcdMenu.h"
#include "appliance/LcdMenuTree.h"
#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"

extern char** environ;

namespace {

constexpr const char* kTag = "LCDE";
constexpr size_t kInterfacesLine = 99;
constexpr size_t kRouteLine = 198;
// Sixteen characters and the terminator; "enp0s31f6 static" just fits, and longer texts are cut.
constexpr size_t kAdapterTextSize = 17;

// Returns 0 or the errno value. getifaddrs gives one entry per address, so a name can occur
// several times, and entries without IPv4 are passed on too; LcdQualifyingAdapter sorts them out.
// Addresses are turned into host order, with the first octet in the top byte.
int SystemInterfaces(std::vector<LcdInterface>* interfaces) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return errno;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    LcdInterface interface;
    interface.name = entry->ifa_name ? entry->ifa_name : "";
    interface.flags = entry->ifa_flags;
    // An interface without an address has a null `ifa_addr`, so it must be tested before the
    // family is read.
    if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET) {
      interface.ipv4 = true;
      interface.address = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
      if (entry->ifa_netmask) {
        interface.mask = ntohl(reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr.s_addr);
      }
    }
    interfaces->push_back(interface);
  }
  freeifaddrs(list);
  return 0;
}

LcdInterfaceQuery g_query = SystemInterfaces;
// The menu entries point into this array instead of owning their text, so it must live as long as
// the list does.
char g_adapterTexts[kLcdAdapterEntries][kAdapterTextSize];
LcdAdapterSelection g_selection;  // under the menu lock

// Calls `take` with each piece of text that a line reader with a buffer of `limit` characters
// returns: up to and including a line end, at most `limit` characters.
template <typename Take>
void ForEachLinePiece(const char* contents, size_t size, size_t limit, Take take) {
  // A line longer than the limit comes in several pieces, and each is handled like a line of its
  // own: with a limit of 99, 120 characters and a line end give pieces of 99 and 22. A return
  // inside `take` ends only the current piece; the walk goes on.
  size_t at = 0;
  while (contents && at < size) {
    size_t end = at;
    while (end < size && end - at < limit) {
      if (contents[end++] == '\n') break;
    }
    take(std::string(contents + at, end - at));
    at = end;
  }
}

// A file that can't be opened gives the same empty string as an empty file. The callers then find
// no method and no gateway.
std::string ReadRootFile(const char* path) {
  std::ifstream file(AppliancePath(path), std::ios::binary);
  if (!file) return std::string();
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

LcdAdapterMethod MethodFromFile(const char* name) {
  const std::string contents = ReadRootFile(kLcdInterfacesFile);
  return LcdInterfacesMethod(contents.data(), contents.size(), name);
}

// The qualifying adapters, or false when the query failed (logged with `who`).
bool QualifyingAdapters(const char* who, std::vector<LcdInterface>* adapters) {
  std::vector<LcdInterface> all;
  const int error = g_query(&all);
  if (error != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "%s : %s", who, strerror(error));
    return false;
  }
  // The order of the query is kept, because LcdBuildAdapterList finds an adapter by its position.
  for (const LcdInterface& interface : all) {
    if (LcdQualifyingAdapter(interface)) adapters->push_back(interface);
  }
  return true;
}

std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && isspace(static_cast<unsigned char>(line[at]))) ++at;
    size_t end = at;
    while (end < line.size() && !isspace(static_cast<unsigned char>(line[end]))) ++end;
    if (end > at) words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

}  // namespace

std::string LcdDottedAddress(uint32_t address) {
  // The longest result has 15 characters, so the text always fits.
  char text[20];
  snprintf(text, sizeof(text), "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
           address & 0xFF);
  return text;
}

// Null puts the system query back.
void LcdSetInterfaceQuery(LcdInterfaceQuery query) { g_query = query ? query : SystemInterfaces; }

// Accepts IPv4 entries that are neither loopback nor point-to-point, and then drops names that
// start with one of three prefixes, so "sit0" is refused whatever its flags are.
bool LcdQualifyingAdapter(const LcdInterface& interface) {
  if (!interface.ipv4 || (interface.flags & (IFF_LOOPBACK | IFF_POINTOPOINT)) != 0) return false;
  for (const char* prefix : {"p2p", "rev", "sit"}) {
    if (interface.name.compare(0, 3, prefix) == 0) return false;
  }
  return true;
}

LcdAdapterMethod LcdInterfacesMethod(const char* contents, size_t size, const char* name) {
  LcdAdapterMethod method = LcdAdapterMethod::kNone;
  const std::string wanted = name ? name : "";
  ForEachLinePiece(contents, size, kInterfacesLine, [&](const std::string& line) {
    // The line must begin with "iface " in the first column; an indented one is ignored. Once a
    // method is found, later lines no longer count.
    if (method != LcdAdapterMethod::kNone || line.compare(0, 6, "iface ") != 0) return;
    const std::vector<std::string> words = Words(line);
    // For "iface eth0 inet static" the words are the keyword, the name, the family and the method.
    // The family must match exactly, so an "inet6" line doesn't decide the method.
    if (words.size() < 4 || words[1] != wanted || words[2] != "inet") return;
    if (words[3].find("static") != std::string::npos) {
      method = LcdAdapterMethod::kStatic;
    } else if (words[3].find("dhcp") != std::string::npos) {
      method = LcdAdapterMethod::kDhcp;
    }
  });
  return method;
}

// Expects lines with the interface name, the destination and the gateway, the last two in
// hexadecimal. `gateway` is written only on success, so the caller's initial value stands
// otherwise. If several lines match, the last one wins.
bool LcdRouteGateway(const char* contents, size_t size, const char* name, uint32_t* gateway) {
  bool found = false;
  const std::string wanted = name ? name : "";
  ForEachLinePiece(contents, size, kRouteLine, [&](const std::string& line) {
    const std::vector<std::string> words = Words(line);
    if (words.size() < 3 || words[0] != wanted) return;
    uint32_t fields[2];
    for (int k = 0; k < 2; ++k) {
      const std::string& word = words[1 + k];
      char* end = nullptr;
      // strtoul sets errno only on failure, so an old value has to be cleared first.
      errno = 0;
      const unsigned long value = strtoul(word.c_str(), &end, 16);
      // The first character is checked because strtoul would also accept a sign. The upper bound
      // matters where unsigned long has 64 bits.
      if (word.empty() || !isxdigit(static_cast<unsigned char>(word[0])) || errno != 0 || value > 0xFFFFFFFFul) {
        return;
      }
      fields[k] = static_cast<uint32_t>(value);
    }
    // Only a destination of zero, the default route, names the gateway wanted here. Its bytes are
    // then reversed to put the first octet on top: 04030201 becomes 0x01020304.
    if (fields[0] != 0) return;
    *gateway = __builtin_bswap32(fields[1]);
    found = true;
  });
  return found;
}

// Returns a copy, so callers can use it for as long as they like without the hold.
LcdAdapterSelection LcdSelectedAdapter() {
  LcdMenuHold hold;
  return g_selection;
}

// Other field numbers change nothing.
void LcdSetSelectedAdapterField(int field, uint32_t value) {
  LcdMenuHold hold;
  if (field == 0) g_selection.address = value;
  if (field == 1) g_selection.mask = value;
  if (field == 2) g_selection.gateway = value;
}

void LcdBuildAdaptersList() {
  std::vector<LcdInterface> adapters;
  QualifyingAdapters("createAdaptersMenu", &adapters);
  std::vector<std::string> texts;
  for (const LcdInterface& adapter : adapters) {
    if (texts.size() >= static_cast<size_t>(kLcdAdapterEntries)) break;
    // Only an explicit "dhcp" counts; an adapter that the file doesn't mention is shown as static.
    const bool dhcp = MethodFromFile(adapter.name.c_str()) == LcdAdapterMethod::kDhcp;
    texts.push_back(adapter.name + (dhcp ? " dhcp" : " static"));
  }
  LcdMenuHold hold;
  LcdMenuEntry* list = LcdAdaptersList();
  // A failed query also ends here, because it leaves `texts` empty.
  if (texts.empty()) {
    list[0] = {"NO ADAPTERS", nullptr, 0, nullptr};
    list[1] = {nullptr, nullptr, 0, nullptr};
    return;
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    strlcpy(g_adapterTexts[i], texts[i].c_str(), kAdapterTextSize);
    list[i] = {g_adapterTexts[i], LcdAdapterList(), static_cast<int32_t>(7300 + i), nullptr};
  }
  // The list needs one entry more than kLcdAdapterEntries for this end mark.
  list[texts.size()] = {nullptr, nullptr, 0, nullptr};
}

// Counts all qualifying adapters, so the number can exceed the entries in the list, which stops at
// kLcdAdapterEntries. A failed query counts as 0.
int LcdAdapterCount() {
  std::vector<LcdInterface> adapters;
  if (!QualifyingAdapters("getAdaptersCount", &adapters)) return 0;
  return static_cast<int>(adapters.size());
}

void LcdBuildAdapterList(int n) {
  {
    LcdMenuHold hold;
    // The name is cleared first, so if the query fails or `n` is out of range, no adapter is
    // selected and LcdApplyDhcpSetup refuses to run. The inner block releases the hold before the
    // query starts.
    g_selection.name[0] = '\0';
  }
  std::vector<LcdInterface> adapters;
  if (!QualifyingAdapters("createAdapterMenu", &adapters)) return;
  if (n < 0 || static_cast<size_t>(n) >= adapters.size()) return;
  const LcdInterface& adapter = adapters[static_cast<size_t>(n)];
  uint32_t gateway = 0;
  const std::string routes = ReadRootFile(kLcdRouteFile);
  LcdRouteGateway(routes.data(), routes.size(), adapter.name.c_str(), &gateway);
  const bool dhcp = MethodFromFile(adapter.name.c_str()) == LcdAdapterMethod::kDhcp;
  // From here the selection and the list change under one hold, so the menu can't see the new
  // adapter with the old entries.
  LcdMenuHold hold;
  strlcpy(g_selection.name, adapter.name.c_str(), sizeof(g_selection.name));
  g_selection.address = adapter.address;
  g_selection.mask = adapter.mask;
  g_selection.gateway = gateway;
  LcdMenuEntry* list = LcdAdapterList();
  list[0] = {"IP", nullptr, 7002, nullptr};
  list[1] = {"MSK", nullptr, 7003, nullptr};
  list[2] = {"GW", nullptr, 7004, nullptr};
  // Entry 7005 applies the static setup in both cases and only its label differs; the change to
  // DHCP is offered only if the adapter doesn't use it yet.
  if (dhcp) {
    list[3] = {"SET 2 STATIC", nullptr, 7005, nullptr};
    list[4] = {nullptr, nullptr, 0, nullptr};
  } else {
    list[3] = {"APPLY SETUP", nullptr, 7005, nullptr};
    list[4] = {"ENABLE DHCP", nullptr, 7006, nullptr};
    list[5] = {nullptr, nullptr, 0, nullptr};
  }
}

// Runs the program and waits for it to end. Returns its exit code, or -1 if it couldn't be started
// or waited for, or was ended by a signal. The arguments go straight to the program without a
// shell, so blanks and quotes in them need no escaping.
int LcdRunNetworkProgram(const std::vector<std::string>& arguments) {
  const std::string program = AppliancePath(kLcdNetworkProgram);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // These pointers refer to the caller's strings, which must stay unchanged until the program has
  // been started.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  // posix_spawn returns the error number itself, so errno isn't used here.
  const int error = posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "cannot start %s: %s", program.c_str(), strerror(error));
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // A signal can interrupt the wait while the child is still running; the loop then waits again.
    if (errno != EINTR) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "wait for %s: %s", program.c_str(), strerror(errno));
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Passes the name, address, mask and gateway in this fixed order. A gateway of 0 becomes an empty
// argument instead of being left out, so the number of arguments stays the same.
int LcdApplyStaticSetup() {
  LogPrint(LOG_WARNING, LogTimer(), kTag, "### %s() called", "setStaticIP");
  const LcdAdapterSelection selection = LcdSelectedAdapter();
  const std::vector<std::string> arguments = {
      "configNetDevice", selection.name, LcdDottedAddress(selection.address), LcdDottedAddress(selection.mask),
      selection.gateway != 0 ? LcdDottedAddress(selection.gateway) : std::string()};
  LogPrint(LOG_WARNING, LogTimer(), kTag, "### %s(int,..) called", "setStaticIP");
  // This quoted line is only for the log; the program gets the separate arguments.
  std::string command = kLcdNetworkProgram;
  for (const std::string& argument : arguments) command += " \"" + argument + "\"";
  const int status = LcdRunNetworkProgram(arguments);
  LogPrint(LOG_WARNING, LogTimer(), kTag, "### %s(int,..) invoke: %s -> %d", "setStaticIP", command.c_str(), status);
  return status;
}

int LcdApplyDhcpSetup() {
  const LcdAdapterSelection selection = LcdSelectedAdapter();
  // The name is empty until an adapter has been picked, and also after LcdBuildAdapterList has
  // failed.
  if (selection.name[0] == '\0') {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "no device name? (%s)", strerror(ENODEV));
    return -1;
  }
  const int status = LcdRunNetworkProgram({"configNetDeviceAsDHCP", selection.name});
  LogPrint(LOG_WARNING, LogTimer(), kTag, "DHCP setup result %d", status);
  return status;
}
