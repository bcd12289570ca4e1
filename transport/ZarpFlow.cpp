/*
 * Runs one path to the decoder over its own UDP socket with two threads. The sender thread probes
 * with echo packets until an answer arrives within the acknowledgement time-out, turns the flow
 * READY, then carries one data packet at a time, BUSY while it goes out; a spell without data or a
 * request from the decoder sends it back to probing. Data enters by QueuePacket, for the sender
 * thread, or by TakePacket and then SendTaken, on the caller's own thread. The receiver thread
 * turns acknowledgements into round-trip samples, window updates and freed in-flight entries.
 */
#include "transport/ZarpFlow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "transport/NetApplication.h"
#include "transport/ZarpWire.h"

namespace {

constexpr const char* kTag = "ZARP";
constexpr int kThreadPriority = 20;

// Null gives an empty name and a long one is cut; the last byte is set by hand because strncpy
// adds no terminator when the name fills the buffer.
void CopyName(char* to, const char* from) {
  std::strncpy(to, from ? from : "", MPUDP_flow::kNameSize - 1);
  to[MPUDP_flow::kNameSize - 1] = 0;
}

}  // namespace

const char* ZarpFlowStateName(int state) {
  switch (state) {
    case kZarpReady: return "READY";
    case kZarpDead: return "DEAD";
    case kZarpEcho: return "ECHO";
    case kZarpBusy: return "BUSY";
  }
  return "unknown";
}

MPUDP_flow::MPUDP_flow(ZarpFlowHost& host) : host_(host) {}

MPUDP_flow::~MPUDP_flow() { Stop(); }

void MPUDP_flow::Bind(uint32_t address, const char* name, const char* device) {
  std::lock_guard<std::mutex> lock(mutex_);
  interfaceAddress_ = address;
  CopyName(name_, name);
  CopyName(device_, device);
  // The flow id is the first number in the name: "wlan12" gives 12, a name without digits gives
  // -1.
  const char* digit = name_;
  while (*digit && !std::isdigit(static_cast<unsigned char>(*digit))) ++digit;
  flowId_ = *digit ? std::atoi(digit) : -1;
  cwnd_.Reset();
  packetsSent_ = 0;
  lastRtt_ = 0;
  rtt_.Clear();
  rtt_.Add(lastRtt_);
}

// Both values go into the socket address unchanged, so they must already be in network byte order.
void MPUDP_flow::SetDestination(uint32_t address, uint16_t port) {
  std::lock_guard<std::mutex> lock(mutex_);
  destinationAddress_ = address;
  destinationPort_ = port;
}

void MPUDP_flow::SetTimeouts(int sendMs, int ackMs) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendTimeoutMs_ = sendMs;
  ackTimeoutMs_ = ackMs;
}

void MPUDP_flow::SetEchoSize(int bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  echoSize_ = bytes;
}

void MPUDP_flow::SetWindowBounds(int windowMin, int windowMax) {
  std::lock_guard<std::mutex> lock(mutex_);
  cwnd_.window = windowMin;
  cwnd_.windowMin = windowMin;
  cwnd_.windowMax = windowMax;
  PublishWindow();
}

void MPUDP_flow::SetFlowId(int id) {
  std::lock_guard<std::mutex> lock(mutex_);
  flowId_ = id;
}

// Reads only the published copies and takes no lock, so it can be called while another flow's
// mutex is held without a deadlock between the two.
int MPUDP_flow::LiveWindow() const {
  const int state = state_.load();
  return state == kZarpReady || state == kZarpBusy ? publishedWindow_.load() : 0;
}

void MPUDP_flow::PublishWindow() {
  publishedWindow_.store(cwnd_.window);
  publishedSlowStart_.store(cwnd_.slowStart != 0);
}

int MPUDP_flow::OpenSocket() {
  socket_ = -1;
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  if (fd < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "cannot bind");
    return -1;
  }
  const linger noLinger{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  char device[40] = {};
  std::memcpy(device, device_, sizeof device_);
  // Failing to bind to the device is only logged; the flow goes on with the bind to the
  // interface's address below, and only a failure there is fatal.
  if (setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device, sizeof device) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "can't super bind");
  }
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = interfaceAddress_;
  local.sin_port = htons(static_cast<uint16_t>(host_.NextLocalPort()));
  if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "cannot bind");
    close(fd);
    return -1;
  }
  // Linux raises the 0 to its smallest send buffer, so few packets can pile up in the kernel and
  // sendto blocks early.
  const int zero = 0;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &zero, sizeof zero);
  // The one-second limits let a blocked receive or send return, so that its loop looks at the stop
  // flag again.
  const timeval second{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &second, sizeof second);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &second, sizeof second);
  socket_ = fd;
  return fd;
}

// A flow that was started before must have been through Stop: the thread handles are overwritten
// here. When the socket cannot be opened the flow is left DEAD and no thread starts.
void MPUDP_flow::Start() {
  senderStop_.store(0);
  receiverStop_.store(0);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    bytesSent_ = 0;
    rate_ = 0;
    bytesAtRefresh_ = 0;
    rateTime_ = NetTime().NowMs();
    if (OpenSocket() < 0) {
      state_.store(kZarpDead);
      return;
    }
    pending_ = 0;
    reprobe_ = 0;
    cwnd_.window = cwnd_.windowMin;
    // ECHO keeps QueuePacket and TakePacket refusing data until Probe has had its answer.
    state_.store(kZarpEcho);
    inFlight_.Clear();
  }
  senderThread_ = CreateThreadD(nullptr, 0, SenderThread, this, 0, nullptr, "Zarp Rsnd");
  SetThreadPriority(senderThread_, kThreadPriority);
  receiverThread_ = CreateThreadD(nullptr, 0, ReceiverThread, this, 0, nullptr, "Zarp Recv");
  SetThreadPriority(receiverThread_, kThreadPriority);
}

// The order matters: raise the stop flags, wake every waiter, let taken packets finish, join the
// threads, and only then close the socket, so that its descriptor cannot be reused under a thread
// still working with it. It must not run on one of the flow's own threads, which would wait for
// itself. Handles and socket are reset, so a repeated call finds nothing left to do.
void MPUDP_flow::Stop() {
  senderStop_.store(1);
  receiverStop_.store(1);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::Stop() start %d", flowId_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (socket_ >= 0) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::Stop() shutdown #%d sock=%d", flowId_, socket_);
      // Wakes a receive blocked on the socket (on unconnected UDP it answers ENOTCONN yet wakes).
      shutdown(socket_, SHUT_RDWR);
    }
    // Notified under the mutex: a waiter tests the stop flag with the mutex held, so the signal
    // cannot fall between its test and its wait.
    dataCondition_.notify_all();
    ackCondition_.notify_all();
  }
  {
    // A packet taken for sending on another thread goes (or fails) first: that thread holds no
    // reference the flow's deletion could leave dangling, and the socket is still the flow's.
    std::unique_lock<std::mutex> lock(mutex_);
    idleCondition_.wait(lock, [&] { return takenSends_ == 0; });
  }
  if (senderThread_) {
    WaitForSingleObject(senderThread_, INFINITE);
    CloseHandle(senderThread_);
    senderThread_ = nullptr;
    LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::Stop tid join %d", flowId_);
  }
  if (receiverThread_) {
    WaitForSingleObject(receiverThread_, INFINITE);
    CloseHandle(receiverThread_);
    receiverThread_ = nullptr;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (socket_ >= 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::Stop() close %d", flowId_);
    close(socket_);
    socket_ = -1;
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::Stop STOPPED %d", flowId_);
}

void MPUDP_flow::StopAndRetarget(uint32_t address, uint16_t port) {
  Stop();
  SetDestination(address, port);
}

void MPUDP_flow::Destroy() { Stop(); }

// Returns the length when the packet is taken and 0 when it is refused: flow not READY, a packet
// still pending, or a length out of range.
int MPUDP_flow::QueuePacket(const uint8_t* packet, int length) {
  if (length < 2 || length > kPacketSlot) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_.load() != kZarpReady || pending_) return 0;
  std::memcpy(packet_, packet, length);
  packetLength_ = length;
  pending_ = 1;
  // Entered before the packet is sent, since OnAck ignores a sequence number it does not find in
  // flight.
  inFlight_.Enter(ZarpSequence(packet), NetTime().NowMs(), cwnd_.window);
  dataCondition_.notify_all();
  state_.store(kZarpBusy);
  return length;
}

// Like QueuePacket, but pending_ stays 0, so the sender thread does not pick the packet up: the
// caller must follow with SendTaken, or Stop waits forever for the count taken here.
int MPUDP_flow::TakePacket(const uint8_t* packet, int length) {
  if (length < 2 || length > kPacketSlot) return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  // The stop flag is tested under the mutex, so no packet can be taken once Stop has seen
  // takenSends_ at 0.
  if (state_.load() != kZarpReady || pending_ || senderStop_.load() != 0) return 0;
  std::memcpy(packet_, packet, length);
  packetLength_ = length;
  inFlight_.Enter(ZarpSequence(packet), NetTime().NowMs(), cwnd_.window);
  state_.store(kZarpBusy);
  ++takenSends_;
  return length;
}

bool MPUDP_flow::SendTaken() {
  // The slot is this caller's while the flow is BUSY: the dispatcher fills only READY flows.
  packet_[2] = 1;
  const bool sent = SendDatagram(packet_, packetLength_, true, NetTime().NowMs());
  std::lock_guard<std::mutex> lock(mutex_);
  if (sent) {
    echoTime_ = NetTime().NowMs();
    lastData_ = std::chrono::steady_clock::now();
    // Only BUSY turns READY; a state set in the meantime, such as ECHO from a new probing round,
    // is kept.
    if (state_.load() == kZarpBusy) state_.store(kZarpReady);
  }
  // Counted down after a failed send too, or Stop would never get past its wait.
  if (--takenSends_ == 0) idleCondition_.notify_all();
  return sent;
}

int MPUDP_flow::EffectiveCwndLimit() const {
  return ZarpEffectiveCwndLimit(NetApp().TargetBitrateKbps(), cwnd_.windowMin, cwnd_.windowMax);
}

// lockHeld tells that the caller already has the mutex, which cannot be locked twice. A missing
// answer enters the average as the acknowledgement time-out, while lastRtt_ keeps the marker
// itself.
void MPUDP_flow::RttSample(uint32_t sampleMs, bool lockHeld) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (!lockHeld) lock.lock();
  lastRtt_ = sampleMs;
  rtt_.Add(sampleMs == kZarpNoRtt ? static_cast<uint32_t>(ackTimeoutMs_) : sampleMs);
}

void MPUDP_flow::UpdateCwnd(bool loss, bool lockHeld) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (!lockHeld) lock.lock();
  ZarpCwndContext context;
  context.limit = EffectiveCwndLimit();
  context.totalWindow = host_.TotalWindow();
  context.otherLiveWindows = host_.OtherLiveWindows(this);
  const int state = state_.load();
  context.selfLive = state == kZarpReady || state == kZarpBusy;
  context.ackTimeoutMs = static_cast<uint32_t>(ackTimeoutMs_);
  context.lastSlotSlowStart = host_.LastSlotSlowStart();
  cwnd_.Update(loss, context);
  // Other flows see this window only through the published copy, so every change has to end with
  // this call.
  PublishWindow();
}

// The caller holds the mutex. A duplicate or unknown sequence number changes nothing, so a packet
// named in several acknowledgements is counted once.
void MPUDP_flow::OnAck(uint16_t sequence) {
  if (!inFlight_.Contains(sequence)) return;
  // The send time serves twice: with 10000, a round trip of 80 ms and an average of 120, the last
  // step drops whatever was sent at or before 9880.
  const uint32_t sentMs = inFlight_.SentMs(sequence);
  uint32_t rtt = NetTime().NowMs() - sentMs;
  if (rtt <= 5) rtt = 5;
  RttSample(rtt, true);
  cwnd_.CountAck(rtt);
  UpdateCwnd(false, true);
  inFlight_.Remove(sequence);
  // What this flow sent a round trip or more before the acknowledged packet and still has no
  // answer for was lost, or its acknowledgement was: it must not hold the window for three
  // acknowledgement time-outs (at 5 % loss both ways, 20 Mbit/s and a time-out of 333 ms such
  // packets filled the windows and the stream queued for seconds). The machine still counts the
  // loss and re-sends at its time-out; an answer that comes after all only frees the packet.
  inFlight_.DropSentAtOrBefore(sentMs - std::max(rtt, cwnd_.averageRtt));
  ackCondition_.notify_all();
}

// With a time-out of 333 ms, entries 999 ms old or older go; unlike the expiry in Probe, this adds
// no round-trip sample.
void MPUDP_flow::ForgetOlderThan(uint32_t nowMs) {
  inFlight_.DropSentAtOrBefore(nowMs - 3u * static_cast<uint32_t>(ackTimeoutMs_));
}

int MPUDP_flow::RateKbps(bool lockHeld) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  if (!lockHeld) lock.lock();
  const uint32_t now = NetTime().NowMs();
  const uint32_t elapsed = now - rateTime_;
  if (elapsed > 1000) {
    // Bytes times 8000 over milliseconds is bits per second: 250000 bytes in 2000 ms give 1000000,
    // returned as 976 after the division by 1024. Up to a second after a refresh the old value is
    // returned.
    rate_ = (bytesSent_ - bytesAtRefresh_) * 8000 / elapsed;
    bytesAtRefresh_ = bytesSent_;
    rateTime_ = now;
  }
  return static_cast<int>(rate_ >> 10);
}

DWORD MPUDP_flow::SenderThread(LPVOID self) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::threadLoop PID=%i", static_cast<int>(GetCurrentThreadId()));
  static_cast<MPUDP_flow*>(self)->SenderBody();
  return 0;
}

DWORD MPUDP_flow::ReceiverThread(LPVOID self) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_flow::threadRecvLoop PID=%i", static_cast<int>(GetCurrentThreadId()));
  static_cast<MPUDP_flow*>(self)->ReceiverBody();
  return 0;
}

void MPUDP_flow::SenderBody() {
  host_.ThreadStarted(0);
  echoTime_ = NetTime().NowMs();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    EnterProbing();
  }
  // Probing and carrying data alternate; false from either ends the thread, true from CarryData
  // means the path has to be probed again.
  while (senderStop_.load() == 0) {
    if (!Probe()) return;
    if (!CarryData()) return;
  }
}

// The caller holds the mutex. The in-flight entries are cleared so that late answers to earlier
// packets are ignored, and lastRtt_ is reset so that an old round trip cannot end the new probing.
void MPUDP_flow::EnterProbing() {
  pending_ = 0;
  reprobe_ = 0;
  state_.store(kZarpEcho);
  inFlight_.Clear();
  lastRtt_ = kZarpNoRtt;
  cwnd_.window = cwnd_.windowMin;
  PublishWindow();
  rtt_.Add(static_cast<uint32_t>(ackTimeoutMs_));
}

bool MPUDP_flow::Probe() {
  while (senderStop_.load() == 0 && host_.CopyMetaPacket(nullptr) == 0) Sleep(1);
  uint8_t echo[kPacketSlot] = {};
  // One echo at a time: each pass waits until nothing is in flight, judges the last round trip,
  // and sends another echo if that was missing or too slow. The first pass finds nothing in flight
  // and goes straight to sending.
  while (senderStop_.load() == 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    uint16_t oldest = 0;
    uint32_t sentMs = 0;
    const uint32_t expiry = 3u * static_cast<uint32_t>(ackTimeoutMs_);
    while (senderStop_.load() == 0 && inFlight_.Oldest(&oldest, &sentMs)) {
      const uint32_t age = NetTime().NowMs() - sentMs;
      // An echo expires after three time-outs, but only an answer within one ends the probing:
      // with 333 ms, an answer after 500 ms is still measured and leads to another echo.
      if (age >= expiry) {
        inFlight_.Remove(oldest);
        RttSample(kZarpNoRtt, true);
        continue;
      }
      ackCondition_.wait_for(lock, std::chrono::milliseconds(expiry - age));
    }
    if (senderStop_.load() != 0) return false;
    if (lastRtt_ < static_cast<uint32_t>(ackTimeoutMs_)) {
      const int limit = EffectiveCwndLimit();
      // Data starts with at most half the limit: with a limit of 75, a window of 50 becomes 37.
      // The minimum wins over the half, and the limit over both.
      if (cwnd_.window > limit / 2) cwnd_.window = std::min(std::max(limit / 2, cwnd_.windowMin), limit);
      rtt_.Clear();
      rtt_.Add(lastRtt_);
      inFlight_.Clear();
      state_.store(kZarpReady);
      PublishWindow();
      return true;
    }
    // Released first because SendEcho locks the same mutex.
    lock.unlock();
    SendEcho(echo);
    if (senderStop_.load() != 0) return false;
  }
  return false;
}

void MPUDP_flow::SendEcho(uint8_t* echo) {
  const uint16_t sequence = host_.TakeSequence();
  int metaLength = host_.CopyMetaPacket(echo + kZarpLongHeader);
  metaLength = std::clamp(metaLength, 0, kPacketSlot - kZarpLongHeader);
  ZarpWriteLongHeader(echo, sequence, {});
  int length;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    echo[4] = static_cast<uint8_t>(flowId_);
    // The echo is padded to echoSize_, grows when header and metadata need more, and never exceeds
    // the slot.
    length = std::clamp(std::max(echoSize_, kZarpLongHeader + metaLength), kZarpLongHeader, kPacketSlot);
    inFlight_.Enter(sequence, NetTime().NowMs(), cwnd_.window);
  }
  // Zero behind this copy: a longer earlier copy must not go out again.
  std::memset(echo + kZarpLongHeader + metaLength, 0, kPacketSlot - kZarpLongHeader - metaLength);
  SendDatagram(echo, length, false, echoTime_.load());
}

bool MPUDP_flow::CarryData() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The send time-out starts afresh here, so the time spent probing does not count as time
    // without data.
    lastData_ = std::chrono::steady_clock::now();
  }
  for (;;) {
    host_.FlowWaiting();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!pending_ && !reprobe_) {
      if (senderStop_.load() != 0) return false;
      // Packets the machine sent on its own threads (SendTaken) count as data: the send time-out
      // runs from the last of them.
      const std::chrono::milliseconds sendTimeout(sendTimeoutMs_);
      // The deadline follows lastData_: with a time-out of 200 ms and a SendTaken 150 ms in, the
      // wait ends at 200, the test below finds the deadline moved to 350, and the loop waits on.
      const bool timedOut = dataCondition_.wait_until(lock, lastData_ + sendTimeout) == std::cv_status::timeout;
      if (senderStop_.load() != 0) return false;
      if (timedOut && !pending_ && std::chrono::steady_clock::now() >= lastData_ + sendTimeout) break;
    }
    if (reprobe_ || !pending_) {
      EnterProbing();
      return true;
    }
    // Cleared before unlocking; from here on only the BUSY state keeps a new packet out of the
    // slot.
    pending_ = 0;
    packet_[2] = 1;
    const int length = packetLength_;
    const uint32_t taken = NetTime().NowMs();
    lock.unlock();
    // The slot stays ours while the flow is BUSY: the dispatcher fills only READY flows.
    if (!SendDatagram(packet_, length, true, taken)) return false;
    lock.lock();
    echoTime_ = NetTime().NowMs();
    lastData_ = std::chrono::steady_clock::now();
    if (state_.load() == kZarpBusy) state_.store(kZarpReady);
  }
}

// Sends one datagram, trying again until it goes out whole, the flow is stopped, or an error ends
// the flow. With the host off air nothing reaches the socket, yet the packet is counted and true
// returned. The caller must not hold the mutex, which is taken here but released during sendto,
// since that may block.
bool MPUDP_flow::SendDatagram(const uint8_t* data, int length, bool isData, uint32_t takenMs) {
  if (host_.OnAir()) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      to.sin_addr.s_addr = destinationAddress_;
      to.sin_port = destinationPort_;
    }
    for (;;) {
      if (senderStop_.load() != 0) return false;
      const ssize_t sent = sendto(socket_, data, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
      if (sent == length) break;
      const int error = errno;
      // A full buffer or a send that timed out is tried again at once, so the loop ends only
      // through success, the stop flag or another error.
      if (sent >= 0 || error == EAGAIN || error == ENOMEM || error == ENOBUFS) continue;
      // Tested again because the shutdown in Stop makes sendto fail too, and that must not mark
      // the flow DEAD.
      if (senderStop_.load() != 0) return false;
      state_.store(kZarpDead);
      // Ends the sender thread only; the receiver runs on until Stop.
      senderStop_.store(1);
      const uint32_t since = NetTime().NowMs() - takenMs;
      LogPrint(LOG_WARNING, LogTimer(), kTag, isData ? "%s is dead on data" : "%s is dead on echo", name_);
      LogPrint(LOG_WARNING, LogTimer(), kTag, isData ? "(data)errno = %d %d %d" : "(echo)errno = %d %d %d", error,
               length, static_cast<int>(since));
      return false;
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ++packetsSent_;
  // Echo packets count as packets but not as bytes, so RateKbps measures data alone.
  if (isData) bytesSent_ += static_cast<uint64_t>(length);
  return true;
}

void MPUDP_flow::ReceiverBody() {
  host_.ThreadStarted(1);
  uint8_t datagram[ZarpAck::kMaxDatagram];
  while (receiverStop_.load() == 0) {
    if (socket_ < 0) {
      Sleep(5);
      continue;
    }
    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(socket_, datagram, sizeof datagram, 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
    // A receive that timed out returns -1 and lands here as well, which brings the loop back to
    // its stop flag.
    if (n < 2 || receiverStop_.load() != 0) continue;
    // Only the decoder's address acknowledges: anyone else could free packets never delivered.
    if (fromLength < sizeof from || from.sin_family != AF_INET || from.sin_addr.s_addr != destinationAddress_) continue;
    HandleDatagram(datagram, static_cast<int>(n));
  }
  LogPrint(LOG_INFO, LogTimer(), kTag, "threadRecvLoop completed id=%d", flowId_);
}

void MPUDP_flow::HandleDatagram(const uint8_t* data, int length) {
  const ZarpAck ack = ReadZarpAck(data, static_cast<size_t>(length));
  if (!ack.valid) return;
  {
    // The machine's mutex comes before the flow's; taking them the other way round elsewhere could
    // deadlock.
    std::lock_guard<std::mutex> machineLock(host_.MachineMutex());
    std::lock_guard<std::mutex> lock(mutex_);
    // A request that arrives during probing is ignored, as the flow is already doing what it asks.
    // Otherwise the flag stays up, and acknowledgements are skipped, until EnterProbing clears it.
    if (ack.reprobe && state_.load() != kZarpEcho) reprobe_ = 1;
    if (reprobe_) {
      dataCondition_.notify_all();
      return;
    }
    OnAck(ack.first);
    if (length > 7) {
      // Half the round trip stands for one way: 80 ms gives 40. A missing or slow sample is capped
      // at the time-out, so 333 gives 166.
      const uint32_t latency = std::min(lastRtt_, static_cast<uint32_t>(ackTimeoutMs_)) / 2;
      if (latency != 0) host_.SetLatency(static_cast<int>(latency));
      for (int i = 0; i < ack.furtherCount; ++i) {
        OnAck(ack.further[i]);
        // Called even when OnAck no longer knew the number: the flow may have dropped an entry
        // that the machine still holds.
        host_.AckRemove(ack.further[i]);
      }
    }
    host_.AckRemove(ack.first);
  }
  // Called after both mutexes are released, so the host is free to lock them itself.
  host_.AcksHandled();
}
