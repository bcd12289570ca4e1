// A network namespace of the test's own for everything that touches sockets or interfaces, so
// that no test ever sends to, listens on or changes the machine's own network.
//
// Layout after EnterPrivateNetwork: lo up with 127.0.0.1 and the aliases 127.0.0.2 and 127.0.0.3
// (the encoder's two interfaces); receivers listen on 127.0.0.1. Tests add veth pairs inside it.
// The network has its own host names: a mount namespace of its own whose /etc/hosts names
// localhost on the loopback (PrivateMounts.h), so that no test depends on the machine's resolver
// or hosts file.
// Entering needs root (CAP_SYS_ADMIN); where the system refuses, the tests that need it skip with
// the reason, and nothing falls back to the machine's namespace.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Moves the calling process into a new network namespace and sets up the layout above. Call it
// before any thread starts: a namespace belongs to each thread, and threads started earlier stay
// where they were. False with the reason when it was refused; the process must then not use the
// network.
bool EnterPrivateNetwork(std::string* reason);
// Whether this process entered a private network (and the reason when it did not).
bool InPrivateNetwork();
std::string PrivateNetworkRefusal();
// Whether a private network can be entered here; probed once, in a child process.
bool PrivateNetworkAvailable(std::string* reason);

// Runs the "ip" program with the words inside the private network; refused (false) outside it.
bool RunIp(const std::vector<std::string>& words, std::string* output = nullptr);
// A veth pair; the first end gets the address (CIDR, with its broadcast), both ends go up when up.
bool AddVethPair(const std::string& name, const std::string& peer, const std::string& address, bool up);

// Whether a UDP socket of this network is bound to the port, read from the kernel's socket table
// (binding a probe socket of one's own would take the port from the program being waited for).
// With an address ("127.0.0.1"), only a socket bound to that address counts: a relay listening on
// the same port at another address is not the program being waited for.
bool UdpPortBound(int port, const std::string& address = {});
// Whether a UDP socket is bound to the port (and address) and has read everything that reached it:
// a test that stops its receiver once the senders are done waits for this, or the last datagrams
// stay unread.
bool UdpPortDrained(int port, const std::string& address = {});

// A test program whose tests all run in a private network registers this environment (its set-up
// runs on the main thread before the first test, when no other thread exists).
class PrivateNetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
};

#define SKIP_WITHOUT_PRIVATE_NETWORK() \
  if (!InPrivateNetwork()) GTEST_SKIP() << "no private network namespace: " << PrivateNetworkRefusal()
