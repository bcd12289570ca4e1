/*
 * Carries packets to the decoder over one or two IPv4 sockets, UDP or TCP. IpTransportOpen scans
 * the interfaces, opens link 0 and, if the mode and addresses allow, link 1, and IP_Open_Socket
 * registers IpSendPacket as the send callback. Each packet then goes through SendByMode, which
 * picks the link or links, and SendOnLink, which counts it or breaks a failed TCP link. The same
 * call path closes the rate intervals, so no timer is needed. Ending takes two steps:
 * IpShutdownSockets wakes blocked sends, and IpCloseSockets frees the descriptors.
 */
#include "transport/IpTransport.h"

#include <arpa/inet.h>
#include <netinet/ip.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemApi.h"
#include "framework/xml/Profile.h"
#include "transport/IpInterfaces.h"
#include "transport/IpSkipList.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/NetworkSettings.h"
#include "transport/PacketStreams.h"

namespace {

constexpr const char* kTag = "IPIF";
// 20 bytes of IPv4 header without options plus 8 bytes of UDP header.
constexpr int kIpOverhead = 28;  // IPv4 and UDP headers
constexpr uint32_t kRateIntervalMs = 1000;
constexpr DWORD kNetworkDownPauseMs = 1000;
constexpr size_t kDecoderTextSize = 100;

struct IpLink {
  // -1 means closed. Atomic, as a close may run while the send thread reads it.
  std::atomic<int> socket{-1};
  sockaddr_in destination{};
  sockaddr_in local{};
  uint32_t intervalBytes = 0;    // sending thread
  uint32_t intervalPackets = 0;  // sending thread
  std::atomic<bool> broken{false};  // a TCP connection that failed: no more sends until it closes
  bool restartRaised = false;       // sending thread
};

IpLink g_links[2];
// Read from the settings once per opening, before a socket exists, so both links and their sends
// agree on the protocol.
std::atomic<int> g_tcp{0};
int g_sourcePortBase = 7770;  // process-wide: raised by one for every failed first bind
uint32_t g_intervalStart = 0;
uint8_t g_alternation = 0;  // process-wide, never reset: drives MULTIPLEX
std::atomic<bool> g_shuttingDown{false};

bool IsLinkOpen(int n) { return g_links[n].socket.load() != -1 && !g_links[n].broken.load(); }

// A dotted-quad IPv4 address; 0 for any other text.
in_addr ParseDecoderAddress(const char* text) {
  in_addr address{};
  if (inet_pton(AF_INET, text, &address) != 1) address.s_addr = 0;
  return address;
}

// The interface that carries the local address, else the profile's "int0"/"int1" ("none").
void FindDevice(int n, const char* localAddress, char* device, size_t size) {
  char text[64];
  char name[64];
  for (int index = 0; GetIpAddressByIndex(index, text, name); ++index) {
    if (strncmp(text, localAddress, 16) == 0) {
      strlcpy(device, name, size);
      return;
    }
  }
  g_ProfSect.GetString(n == 0 ? "int0" : "int1", device, "none", size);
}

void BindToDevice(int n, int socket, const char* localAddress) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Search appropriate device for IP: %s", localAddress);
  char device[40] = {};
  FindDevice(n, localAddress, device, 16);
  if (setsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof(device)) != 0) {
    // Not fatal: the socket stays usable and routing picks the interface.
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR: SO_BINDTODEVICE failed or not set %s", device);
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "#%d Socket bound to %s", n, device);
  }
}

// UDP: binds the source port; false (socket closed) when even the second bind fails.
bool BindSourcePort(int n, int socket, sockaddr_in* local, bool anyPort) {
  // Link 1 uses the port after link 0, 7771 with the initial base. Port 0 lets the system choose.
  local->sin_port = htons(uint16_t(anyPort ? 0 : g_sourcePortBase + n));
  if (bind(socket, reinterpret_cast<sockaddr*>(local), sizeof(*local)) == 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Interface#%d, UDP source port %d (host=%d)", n, g_sourcePortBase + n,
             int(local->sin_port));
    return true;
  }
  // The raise lasts beyond this socket. If 7770 is taken for link 0, it retries with 7771, and
  // link 1 then starts at 7772. Without it the second bind would ask for the same port again.
  if (!anyPort) ++g_sourcePortBase;
  local->sin_port = htons(uint16_t(anyPort ? 0 : g_sourcePortBase + n));
  if (bind(socket, reinterpret_cast<sockaddr*>(local), sizeof(*local)) != 0) {
    close(socket);
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Interface#%d, UDP source port bind FAILED", n);
    return false;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "Interface#%d, UDP source port selected as ANY", n);
  return true;
}

// Closes the socket itself on failure, as BindSourcePort does, so IP_Open_Socket must not close it
// again after either.
bool ConnectToDecoder(int socket, const sockaddr_in& destination, const char* decoderAddress) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Establishing TCP connection to decoder %s", decoderAddress);
  int result;
  do {
    result = connect(socket, reinterpret_cast<const sockaddr*>(&destination), sizeof(destination));
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR: connect failed err=%d - %s", errno, strerror(errno));
    close(socket);
    return false;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "TCP connectionion established");
  return true;
}

void SetTypeOfService(int socket) {
  const int tos = g_ProfSect.GetInt("TOS", 0);
  const int result = setsockopt(socket, IPPROTO_IP, IP_TOS, &tos, sizeof(tos));
  // Saved at once, because the logging that follows may change errno.
  const int error = result == 0 ? 0 : errno;
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP Socket TOS is set to to %d, %s (result=%d)", tos,
           result == 0 ? "SUCCESS" : strerror(error), error);
  static const struct {
    int bit;
    const char* line;
  } kMeanings[] = {{1, "IP Socket  TOS is set to Minimize Monetary Cost [Obsoleted by RFC2474]"},
                   {2, "IP Socket  TOS is set to Maximize Reliability   [Obsoleted by RFC2474]"},
                   {4, "IP Socket  TOS is set to Maximize Throughput    [Obsoleted by RFC2474]"},
                   {8, "IP Socket  TOS is set to Minimize Delay         [Obsoleted by RFC2474]"}};
  if (tos == 0) LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "IP Socket  TOS is set to Default                [Obsoleted by RFC2474]");
  for (const auto& meaning : kMeanings) {
    // The bits are tested one by one, so a value of 12 logs the lines for 4 and 8, and 15 logs all
    // four and the extra line below.
    if (tos & meaning.bit) LogPrint(LOG_INFO, LogTimer(), kTag, "%s", meaning.line);
  }
  if (tos == 15) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s", "IP Socket  TOS is set to Maximize Security      [Obsoleted by RFC2474]");
  }
}

// Settings that only tune the socket; failures are logged and ignored.
void TuneSocket(int socket, const sockaddr_in& local) {
  // The kernel raises 0 to its own minimum, so little data waits in the socket.
  const int noBuffer = 0;
  if (setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &noBuffer, sizeof(noBuffer)) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "ERROR setsockopt, buffer size, ignored!");
  }
  const int ttl = GetTtl();
  setsockopt(socket, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
  setsockopt(socket, IPPROTO_IP, IP_MULTICAST_IF, &local.sin_addr, sizeof(local.sin_addr));
  SetTypeOfService(socket);
}

// A TCP link that failed is shut down (its descriptor stays until the links close, so a close
// racing with the send thread never meets a reused descriptor), shown DEAD, and asks once per
// opening for a rebuild, which reconnects it. Failures while the layer closes are expected.
void BreakLink(int n, int error) {
  // IpShutdownSockets makes blocked sends fail on purpose; without this test each close would ask
  // for a rebuild.
  if (g_shuttingDown.load()) return;
  IpLink& link = g_links[n];
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Link #%d: TCP send failed (%s), link closed", n, strerror(error));
  shutdown(link.socket.load(), SHUT_RDWR);
  // From now on SendOnLink passes -1 as the socket. IpSendOnSocket answers that with 0, and
  // BreakLink is not entered again for this link.
  link.broken.store(true);
  LinkStats(n).state.store(kLinkDead, std::memory_order_relaxed);
  if (link.restartRaised) return;
  link.restartRaised = true;
  NetApp().RaiseRestart("TCP link to the decoder failed", 1);
}

int SendOnLink(int n, const uint8_t* packet, int length) {
  IpLink& link = g_links[n];
  const int socket = link.broken.load() ? -1 : link.socket.load();
  // Cleared so that BreakLink reports an error of this send and not one left from an earlier call.
  errno = 0;
  const int result = IpSendOnSocket(socket, packet, length, &link.destination);
  if (result > 0) {
    // For TCP the result is the packet length without the prefix, so both protocols count the same
    // bytes.
    link.intervalBytes += uint32_t(result);
    ++link.intervalPackets;
  } else if (g_tcp && socket != -1) {
    BreakLink(n, errno);
  }
  return result;
}

void CloseRecordInterval(int n, uint32_t elapsed) {
  IpLink& link = g_links[n];
  NetLinkStats& record = LinkStats(n);
  record.bytesSent.fetch_add(link.intervalBytes, std::memory_order_relaxed);
  record.packetsSent.fetch_add(link.intervalPackets, std::memory_order_relaxed);
  // Bytes times 8000 over milliseconds is bits per second, and the shift turns that into units of
  // 1024 bits. 2,560,000 bytes in 2000 ms give 10,240,000 bit/s, stored as 10000. The product
  // needs 64 bits: above 536,870 bytes it no longer fits in 32.
  record.rate.store(uint32_t((uint64_t(link.intervalBytes) * 8000 / elapsed) >> 10), std::memory_order_relaxed);
  // Judged by the interval just ended, so a link that got no packet through in it shows DEAD, and
  // one that recovers turns ONLINE by itself.
  record.state.store(link.intervalPackets > 0 ? kLinkOnline : kLinkDead, std::memory_order_relaxed);
}

void UpdateLinkRates() {
  const uint32_t now = NetTime().NowMs();
  // 0 means no interval is running. The first packet after an opening just starts one, and its
  // bytes count towards it.
  if (g_intervalStart == 0) {
    g_intervalStart = now;
    return;
  }
  // Unsigned subtraction stays right when the millisecond counter wraps: from 4294967000 to 1000
  // is 1296.
  const uint32_t elapsed = now - g_intervalStart;
  if (elapsed <= kRateIntervalMs) return;
  g_intervalStart = now;
  CloseRecordInterval(0, elapsed);
  // A closed second link keeps its record untouched and is not marked DEAD here.
  if (g_links[1].socket.load() != -1) CloseRecordInterval(1, elapsed);
  for (IpLink& link : g_links) {
    link.intervalBytes = 0;
    link.intervalPackets = 0;
  }
}

int SendByMode(const uint8_t* packet, int length) {
  const int mode = g_NetworkMode.load();
  // Without a working second link the mode does not matter and link 0 carries everything. This is
  // how MULTIPLEX and BROADCAST go on after link 1 breaks.
  if (!IsLinkOpen(1) || mode == kNetworkModeSingle) return SendOnLink(0, packet, length);
  if (mode == kNetworkModeMultiplex) {
    // Starting from 0, the first packet goes to link 1, the next to link 0, and so on.
    g_alternation ^= 1;
    if (g_alternation == 0) return SendOnLink(0, packet, length);
    const int result = SendOnLink(1, packet, length);
    // 0 means nothing left on link 1, so the packet is tried on link 0. A negative result is
    // handed back without a second try.
    return result == 0 ? SendOnLink(0, packet, length) : result;
  }
  if (mode == kNetworkModeBroadcast) {
    const int first = IsLinkOpen(0) ? SendOnLink(0, packet, length) : 0;
    const int second = SendOnLink(1, packet, length);
    // The packet counts as sent when either link took it: 1300 and -1 give 1300.
    return std::max(first, second);
  }
  return 0;
}

// A bounded copy of a decoder text that need not be terminated within its field.
void CopyDecoderText(char* out, const char* text) {
  // The precision stops the read after 99 characters, so a field without a terminator is not
  // overrun. Null becomes an empty text.
  snprintf(out, kDecoderTextSize, "%.*s", int(kDecoderTextSize - 1), text ? text : "");
}

int OpenForLayer(const TransportTarget& target) {
  return IpTransportOpen(target.decoder1, target.decoder2, target.port1, target.port2);
}

}  // namespace

const NetTransportOps kIpTransportOps = {OpenForLayer, IpShutdownSockets, IpCloseSockets, nullptr};

// Returns 1 when link 0 is open and 0 otherwise; a missing link 1 is no failure. It can be called
// again for a rebuild, since it closes the old sockets first.
int IpTransportOpen(const char* decoder1Text, const char* decoder2Text, int port1, int port2) {
  char decoder1[kDecoderTextSize];
  char decoder2[kDecoderTextSize];
  CopyDecoderText(decoder1, decoder1Text);
  CopyDecoderText(decoder2, decoder2Text);
  IpClearLocalAddresses();
  IpCloseSockets();
  // Lifted only after the old sockets are closed, so a send failing on one of them raises no new
  // restart.
  g_shuttingDown.store(false);
  for (IpLink& link : g_links) {
    link.intervalBytes = 0;
    link.intervalPackets = 0;
    link.restartRaised = false;
  }
  g_intervalStart = 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "===== Initializing IP transport sockets =============");
  g_tcp = g_ProfSect.GetInt("TCP", 0);
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s",
           g_tcp ? ">>>>>>>>>>>> reliable TCP/IP mode<<<<<<<<<<<<<" : ">>>>>>>>>>>> UDP/IP mode<<<<<<<<<<<<<");
  IpScanInterfaces();
  LogPrint(LOG_INFO, LogTimer(), kTag, "Decoder IP1 is set to %s", decoder1[0] ? decoder1 : "NOT-ASSIGNED");
  LogPrint(LOG_INFO, LogTimer(), kTag, "Decoder IP2 is set to %s", decoder2[0] ? decoder2 : "NOT-ASSIGNED");
  IpSkipList skipList;
  LoadIpSkipList(&skipList);

  char local1[64];
  char local2[64];
  // Copied at once, because both calls return the same per-thread buffer and the second would
  // replace the first.
  strlcpy(local1, IpLocalAddress(0), sizeof(local1));
  strlcpy(local2, IpLocalAddress(1), sizeof(local2));
  if (local1[0] == '\0') {
    LogPrint(LOG_INFO, LogTimer(), kTag, "IP network is down!");
    // The pause slows down a caller that tries again straight away while no interface is up.
    Sleep(kNetworkDownPauseMs);
    return 0;
  }
  const int mode = g_NetworkMode.load();
  LogPrint(LOG_INFO, LogTimer(), kTag, "#0: TargetIP(decoder)=%s Local_IP =%s NetworkMultiplex=%s", decoder1, local1,
           NetworkModeName(mode));
  LogPrint(LOG_INFO, LogTimer(), kTag, "Opening Network interface #0");
  g_links[0].socket.store(IP_Open_Socket(0, local1, decoder1, port1, &g_links[0].destination, &g_links[0].local));
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP_Socket=%d", g_links[0].socket.load());
  if (g_links[0].socket.load() == -1) return 0;

  LogPrint(LOG_INFO, LogTimer(), kTag, "#1: SecondIP(decoder)=%s Local_IP2=%s NetworkMultiplex=%s", decoder2, local2,
           NetworkModeName(mode));
  // The second link needs its own decoder address, its own local address and a mode that uses two
  // links. If one is missing, its socket stays at -1.
  if (decoder2[0] && local2[0] && mode != kNetworkModeSingle && strcmp(local2, "127.0.0.1") != 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Opening Network interface #1");
    g_links[1].socket.store(IP_Open_Socket(1, local2, decoder2, port2, &g_links[1].destination, &g_links[1].local));
    LogPrint(LOG_INFO, LogTimer(), kTag, "IP_Socket2=%d", g_links[1].socket.load());
  }
  if (g_links[1].socket.load() == -1) LogPrint(LOG_INFO, LogTimer(), kTag, "IP_Socket2 is down, ignoring!");
  // The pack size includes the headers, so 1500 would leave 1472 bytes for the transport payload.
  const int payload = GetIpPackSize() - kIpOverhead;
  NET_SetTransportSizes(kIpOverhead, payload);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MaxPayload size....... %dB", payload);
  return 1;
}

// Returns the descriptor, which the caller then owns, or -1 with nothing left open. destination is
// kept by the link, as UDP sends need it for each packet.
int IP_Open_Socket(int n, const char* localAddress, const char* decoderAddress, int port, sockaddr_in* destination,
                   sockaddr_in* local) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP_Open_Socket #%d(%s). Decoder IP: %s, port %d", n, localAddress,
           decoderAddress, port);
  NET_SetTransportCallbacks(IpSendPacket, IpModeText);
  *destination = sockaddr_in{};
  destination->sin_family = AF_INET;
  destination->sin_addr = ParseDecoderAddress(decoderAddress);
  destination->sin_port = htons(uint16_t(port));
  char parsed[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &destination->sin_addr, parsed, sizeof(parsed));
  LogPrint(LOG_INFO, LogTimer(), kTag, "%s: dest %s:%hu", "IP_Open_Socket", parsed, uint16_t(port));
  // Also catches an empty or malformed decoder text, which was parsed to 0.0.0.0.
  if (destination->sin_addr.s_addr == htonl(INADDR_ANY) || destination->sin_addr.s_addr == htonl(INADDR_BROADCAST)) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Socket#%i : Incorrect address \"%s\" specified ", n, decoderAddress);
    return -1;
  }
  const int socketHandle = socket(AF_INET, (g_tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0);
  if (socketHandle < 0) return -1;
  const int reuse = 1;
  if (setsockopt(socketHandle, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof(reuse)) != 0) {
    close(socketHandle);
    return -1;
  }
  *local = sockaddr_in{};
  local->sin_family = AF_INET;
  // The wildcard address is bound on purpose of the port alone; the interface is chosen by
  // BindToDevice, which has to run before the bind or connect below.
  local->sin_addr.s_addr = htonl(INADDR_ANY);
  BindToDevice(n, socketHandle, localAddress);
  const bool anyPort = g_ProfSect.GetInt("anyport", 0) != 0;
  if (g_tcp) {
    // TCP binds no source port, so the system picks one on connecting.
    if (!ConnectToDecoder(socketHandle, *destination, decoderAddress)) return -1;
  } else if (!BindSourcePort(n, socketHandle, local, anyPort)) {
    return -1;
  }
  TuneSocket(socketHandle, *local);
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP Socket #%d(%s) is ready. Decoder IP: %s, port %d", n, localAddress,
           decoderAddress, port);
  // Holds until the first rate interval ends, when CloseRecordInterval sets ONLINE or DEAD.
  LinkStats(n).state.store(kLinkStartup, std::memory_order_relaxed);
  return socketHandle;
}

int IpSendPacket(const uint8_t* packet, int length) {
  const int result = SendByMode(packet, length);
  // Runs after the send, so this packet belongs to the interval that may close now.
  UpdateLinkRates();
  return result;
}

// TCP: the prefix and the packet are one record, written completely (partial writes and
// interruptions resume); MSG_NOSIGNAL keeps a decoder that closed from ending the program.
int IpSendOnSocket(int socket, const uint8_t* packet, int length, const sockaddr_in* destination) {
  // The upper limit also guarantees that prefix and packet fit into the record buffer below.
  if (socket == -1 || length <= 0 || length > kTransportPacketMax) return 0;
  if (!g_tcp) {
    const ssize_t sent = sendto(socket, packet, size_t(length), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(destination),
                                sizeof(*destination));
    return int(sent);
  }
  // Prefix and packet are joined so that one send call can take both.
  uint8_t record[kTcpPrefixSize + kTransportPacketMax];
  WriteTcpPrefix(record, uint16_t(length));
  memcpy(record + kTcpPrefixSize, packet, size_t(length));
  const size_t total = size_t(kTcpPrefixSize + length);
  size_t written = 0;
  while (written < total) {
    const ssize_t sent = send(socket, record + written, total - written, MSG_NOSIGNAL);
    if (sent > 0) {
      written += size_t(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (written == total) return length;
  // 0 says that nothing went out and the stream still ends at a record boundary. -1 says that the
  // record was cut, after which the decoder could not find the next prefix. SendOnLink breaks the
  // link in both cases.
  return written == 0 ? 0 : -1;
}

int IpModeText(char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = '\0';
  return clprintf(buffer, size, "%s Mode:%s", g_tcp ? "TCP" : "UDP", NetworkModeName(g_NetworkMode.load()));
}

void IpCloseSockets() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Closing IP sockets");
  for (IpLink& link : g_links) {
    // The exchange takes the descriptor away before it is closed, so a second call finds -1 and
    // cannot close a number the system has since reused.
    const int socket = link.socket.exchange(-1);
    if (socket != -1) {
      shutdown(socket, SHUT_RDWR);
      close(socket);
    }
    link.broken.store(false);
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "IP sockets are closed");
}

void IpShutdownSockets() {
  // Set before the shutdowns, so that the send failures they cause are already recognised as
  // expected. It stays set until the next IpTransportOpen.
  g_shuttingDown.store(true);
  for (IpLink& link : g_links) {
    const int socket = link.socket.load();
    // Makes a blocked send return but keeps the descriptor, which the send thread may still be
    // using. IpCloseSockets releases it later.
    if (socket != -1) shutdown(socket, SHUT_RDWR);
  }
}
