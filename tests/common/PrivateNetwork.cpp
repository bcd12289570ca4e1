/*
 * Moves the process into new network and mount namespaces, then sets up the loopback there by
 * running ip in child processes. Two flags record how far it got: g_inside opens RunIp once the
 * network namespace has changed, and g_ready, which InPrivateNetwork reports, follows only when
 * host names and addresses are in place. The text in g_refusal is what skipped tests print. The
 * port queries stand apart from this state: they parse the kernel's UDP table afresh on each call.
 */
#include "common/PrivateNetwork.h"

#include <arpa/inet.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "common/ChildProcess.h"
#include "common/PrivateMounts.h"

namespace {

constexpr const char* kIpPrograms[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
constexpr const char* kEncoderAliases[] = {"127.0.0.2/8", "127.0.0.3/8"};

bool g_inside = false;  // the namespace changed: ip may run
bool g_ready = false;   // and the layout is in place
std::string g_refusal = "EnterPrivateNetwork was not called";

// The link's text carries the namespace's number, so equal texts mean the same namespace. readlink
// adds no terminator, hence the length is used; an unreadable link gives an empty string.
std::string NamespaceOfThisProcess() {
  char target[256] = {};
  const ssize_t length = readlink("/proc/self/ns/net", target, sizeof(target) - 1);
  return length > 0 ? std::string(target, size_t(length)) : std::string();
}

std::string IpProgram() {
  for (const char* path : kIpPrograms) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

bool SetUpLayout(std::string* reason) {
  std::string output;
  if (!RunIp({"link", "set", "lo", "up"}, &output)) {
    *reason = "ip link set lo up: " + output;
    return false;
  }
  for (const char* alias : kEncoderAliases) {
    if (!RunIp({"addr", "add", alias, "dev", "lo"}, &output)) {
      *reason = std::string("ip addr add ") + alias + ": " + output;
      return false;
    }
  }
  return true;
}

}  // namespace

bool EnterPrivateNetwork(std::string* reason) {
  std::string ignored;
  if (!reason) reason = &ignored;
  if (IpProgram().empty()) {
    *reason = "the ip program (iproute2) is not installed";
    return false;
  }
  const std::string before = NamespaceOfThisProcess();
  if (unshare(CLONE_NEWNET) != 0) {
    *reason = std::string("unshare(CLONE_NEWNET) refused: ") + strerror(errno);
    g_refusal = *reason;
    return false;
  }
  // With no text from before there is nothing to compare, so that counts as unchanged too:
  // g_inside stays false and RunIp keeps refusing to touch interfaces.
  if (before.empty() || NamespaceOfThisProcess() == before) {
    *reason = "the network namespace did not change";
    g_refusal = *reason;
    return false;
  }
  // Has to come before SetUpLayout, whose ip commands RunIp would otherwise refuse. When a later
  // step fails this stays true and g_ready stays false.
  g_inside = true;
  if (!EnterPrivateMounts(reason) || !MountPrivateHosts(reason)) {
    *reason = "no host names of its own: " + *reason;
    g_refusal = *reason;
    return false;
  }
  if (!SetUpLayout(reason)) {
    g_refusal = *reason;
    return false;
  }
  g_ready = true;
  return true;
}

bool InPrivateNetwork() { return g_ready; }

std::string PrivateNetworkRefusal() { return g_refusal; }

bool PrivateNetworkAvailable(std::string* reason) {
  static std::once_flag probed;
  static bool available = false;
  static std::string why;
  std::call_once(probed, [] {
    // The attempt is made in a child because entering cannot be undone by a simple return: the
    // caller keeps its own namespaces, and its g_inside and g_ready are unchanged.
    const ChildResult result = RunInChild([] {
      std::string refusal;
      if (!EnterPrivateNetwork(&refusal)) {
        fputs(refusal.c_str(), stdout);
        _exit(1);
      }
    });
    available = result.exited && result.status == 0;
    why = available ? "" : result.output;
  });
  if (reason) *reason = why;
  return available;
}

bool RunIp(const std::vector<std::string>& words, std::string* output) {
  if (!g_inside) {
    if (output) *output = "refused outside the private network";
    return false;
  }
  std::vector<std::string> command = {IpProgram()};
  command.insert(command.end(), words.begin(), words.end());
  const ProgramWords program(command);
  const ChildResult result = RunInChild([&] { program.Exec(); });
  if (output) *output = result.output;
  return result.exited && result.status == 0;
}

bool AddVethPair(const std::string& name, const std::string& peer, const std::string& address, bool up) {
  if (!RunIp({"link", "add", name, "type", "veth", "peer", "name", peer})) return false;
  if (!RunIp({"addr", "add", address, "broadcast", "+", "dev", name})) return false;
  if (!up) return true;
  // Both ends are needed, as a veth end has no carrier while its peer is down.
  return RunIp({"link", "set", name, "up"}) && RunIp({"link", "set", peer, "up"});
}

namespace {

// The bytes waiting in the receive queue of the UDP socket bound to the port (and to the address,
// when one is named: several sockets may share a port on different addresses), from the kernel's
// socket table ("sl local_address rem_address st tx_queue:rx_queue ..."); -1 when none is bound.
long UdpReceiveQueueBytes(int port, const std::string& address) {
  // Stays zero when no address is named. An address that does not parse ends in -1, which both
  // callers read as not bound.
  in_addr wanted{};
  if (!address.empty() && inet_pton(AF_INET, address.c_str(), &wanted) != 1) return -1;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    unsigned slot = 0, localAddress = 0, localPort = 0, remoteAddress = 0, remotePort = 0, state = 0;
    unsigned long sendQueue = 0, receiveQueue = 0;
    const int fields = sscanf(line.c_str(), " %u: %8X:%4X %8X:%4X %2X %8lX:%8lX", &slot, &localAddress, &localPort,
                              &remoteAddress, &remotePort, &state, &sendQueue, &receiveQueue);
    if (fields < 3 || int(localPort) != port) continue;
    // The table prints the address's bytes as they lie in memory, read here as a native word.
    if (!address.empty() && localAddress != wanted.s_addr) continue;
    // The first matching line decides. One whose queue could not be read counts as bound with
    // nothing waiting.
    return fields == 8 ? long(receiveQueue) : 0;
  }
  return -1;
}

}  // namespace

bool UdpPortBound(int port, const std::string& address) { return UdpReceiveQueueBytes(port, address) >= 0; }

// Only an exact 0 will do: -1 means that no socket is bound, which must not pass for drained.
bool UdpPortDrained(int port, const std::string& address) { return UdpReceiveQueueBytes(port, address) == 0; }

void PrivateNetworkEnvironment::SetUp() {
  std::string reason;
  // A refusal is only printed, not made a test failure, so that each test can skip by itself.
  if (!EnterPrivateNetwork(&reason)) fprintf(stderr, "Private network refused, network tests skip: %s\n", reason.c_str());
}
