/*
 * Moves packets from one set of queues to whichever flow can take them, all under one mutex. A
 * packet is queued by EnqueueLocked, ChooseFlow picks its flow, and it leaves the queue head only
 * after that flow has accepted its whole length. Without a bitrate limit Pump runs this path on
 * the calling thread; with one, SendBody runs it and spends one readyCount_ per attempt.
 * RejectsBody puts overdue packets back for another round, while ScanBody fills and empties the
 * flow slots that all of them read. SetTarget stops the machine, so it belongs before Start, and
 * Stop joins the three threads before it takes the flows down.
 */
#include "transport/ZarpMachine.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include "framework/Logger.h"
#include "framework/system/SystemClock.h"
#include "framework/system/SystemSync.h"
#include "framework/system/SystemThreads.h"
#include "framework/xml/Profile.h"
#include "transport/NetApplication.h"
#include "transport/NetLinkStats.h"
#include "transport/ZarpAntiJamming.h"
#include "transport/ZarpFlowTable.h"

namespace {

constexpr const char* kTag = "ZARP";
constexpr int kMetaType = 253;
constexpr int kPacingAllowance = 32000;  // bytes sent at once before pacing waits
constexpr int kFullWindowsWaitMs = 10;   // longest wait of the send thread while every window is full
constexpr uint32_t kDrainStepMs = 10;    // longest wait of a drain between looks at the queues and flows

// The wall-clock stamp queued with a packet. Ages and time-outs are measured with
// NetTime().NowMs() instead, so a change of the system clock does not move them.
ZarpQueuedTime WallTime() {
  timeval now{};
  gettimeofday(&now, nullptr);
  return {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec)};
}

bool ZarpFlowLive(const MPUDP_flow& flow) { return flow.State() == kZarpReady || flow.State() == kZarpBusy; }

// Searching backwards from position 0 can match only at the start, so a long name is not scanned
// to its end.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Ignores a null or empty prefix, since an empty one would match every interface name. A prefix is
// cut to 19 characters, and once the list holds kListSize entries further ones are dropped without
// a message.
void AddPrefix(std::vector<std::string>& list, const char* prefix) {
  if (!prefix || !*prefix || list.size() >= MPUDP_MACHINE::kListSize) return;
  list.emplace_back(prefix, strnlen(prefix, 19));
}

}  // namespace

// An auto-reset event, not signalled at first: one SetEvent lets one waiting Send go on.
MPUDP_MACHINE::MPUDP_MACHINE() : roomEvent_(CreateEvent(nullptr, 0, 0, nullptr)) {}

// The event is closed after Stop because the machine's threads and the flows' acknowledgements may
// set it until then.
MPUDP_MACHINE::~MPUDP_MACHINE() {
  LogPrint(LOG_INFO, LogTimer(), kTag, "Stopping MPUDP_MACHINE...");
  Stop();
  CloseHandle(roomEvent_);
  LogPrint(LOG_INFO, LogTimer(), kTag, "STOPPED! MPUDP_MACHINE..");
}

int MPUDP_MACHINE::ZarpMachineSlot3(const uint8_t*, int) { return 0; }
int MPUDP_MACHINE::ZarpMachineSlot4(const uint8_t*, int) { return 0; }
int MPUDP_MACHINE::ZarpMachineSlot5(int) { return 0; }

// Clears the bitrate limit too, so SetMaxBitrate belongs after this call. Stop takes the mutex
// itself and therefore runs before the lock; it also empties every slot, so no flow goes on with
// the old address.
void MPUDP_MACHINE::SetTarget(uint32_t address, uint16_t port) {
  Stop();
  std::lock_guard<std::mutex> lock(mutex_);
  targetAddress_ = address;
  targetPort_ = port;
  maxBitrateKbps_ = 0;
  metaLength_ = 0;
}

void MPUDP_MACHINE::IncludeInterfaces(const char* prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  AddPrefix(include_, prefix);
}

void MPUDP_MACHINE::SkipInterface(const char* prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  AddPrefix(skip_, prefix);
}

// The value is stored for flows that UpdateFlows creates later and passed on at once to those
// already in a slot. The other setters that loop over the flows work the same way.
void MPUDP_MACHINE::SetSendTimeout(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  sendTimeoutMs_ = ms;
  for (auto& flow : flows_) {
    if (flow) flow->SetTimeouts(sendTimeoutMs_, ackTimeoutMs_);
  }
}

void MPUDP_MACHINE::SetAckTimeout(int ms) {
  std::lock_guard<std::mutex> lock(mutex_);
  ackTimeoutMs_ = ms;
  for (auto& flow : flows_) {
    if (flow) flow->SetTimeouts(sendTimeoutMs_, ackTimeoutMs_);
  }
  rejectsCondition_.notify_all();  // it sleeps until the next packet is due
}

// A packet size of 1500 with a header of 28 gives a payload size of 1472. The header size is also
// added to each packet's length when SendBody works out its pacing cost.
void MPUDP_MACHINE::SetPayloadSize(int ipPacketSize, int headerSize) {
  std::lock_guard<std::mutex> lock(mutex_);
  headerSize_ = headerSize;
  payloadSize_ = ipPacketSize - headerSize;
  echoSize_ = ipPacketSize;
  for (auto& flow : flows_) {
    if (flow) flow->SetEchoSize(echoSize_);
  }
}

// Raises values where needed so that 1 <= minimum <= maximum <= total holds. For example a total
// of 50, a maximum of 75 and a minimum of 0 become 75, 75 and 1.
void MPUDP_MACHINE::SetCwnd(int total, int maximum, int minimum) {
  std::lock_guard<std::mutex> lock(mutex_);
  windowMin_ = minimum <= 0 ? 1 : minimum;
  windowMax_ = std::max(maximum, windowMin_);
  totalWindow_ = std::max(total, windowMax_);
  for (auto& flow : flows_) {
    if (flow) flow->SetWindowBounds(windowMin_, windowMax_);
  }
}

void MPUDP_MACHINE::SetMaxBitrate(int kbps) {
  std::lock_guard<std::mutex> lock(mutex_);
  // With pacing the send thread dispatches, to the flows that tell it they wait: those READY now
  // waited for nobody.
  if (maxBitrateKbps_ <= 0 && kbps > 0) {
    for (auto& flow : flows_) {
      if (flow && flow->State() == kZarpReady) ++readyCount_;
    }
  }
  maxBitrateKbps_ = kbps;
  // SendBody sleeps on a condition that includes Paced(), so it has to look again when the limit
  // changes.
  sendCondition_.notify_all();
}

// Expects a stopped machine: the three thread handles are overwritten without waiting for the
// threads behind them. Settings such as the target, time-outs and windows are kept; sequence
// numbers, queues and counters begin afresh.
void MPUDP_MACHINE::Start() {
  const bool anyPort = g_ProfSect.GetInt("anyport", 0) != 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    anyPort_ = anyPort;
    queues_.ResetSequence();
    queues_.Clear();
    readyCount_ = 0;
    // Undoes an earlier WakeUp, so that Send waits for room again.
    noWait_.store(0);
    lettingOut_.store(false);
    flowIdCounter_ = 0;
    scanPasses_.store(0);
    latency_.store(0);
  }
  // Each stop flag is cleared before its thread is created, because the thread bodies test it
  // first and would end at once if it were still set.
  flowsStop_.store(0);
  flowsThread_ = CreateThreadD(nullptr, 0, FlowsThread, this, 0, nullptr, "Zarp Flows");
  SetThreadPriority(flowsThread_, 10);
  sendStop_.store(0);
  sendThread_ = CreateThreadD(nullptr, 0, SendThread, this, 0, nullptr, "Zarp Send");
  SetThreadPriority(sendThread_, 20);
  rejectsStop_.store(0);
  rejectsThread_ = CreateThreadD(nullptr, 0, RejectsThread, this, 0, nullptr, "Zarp Rejects");
  SetThreadPriority(rejectsThread_, 10);
}

// The flag is set under the mutex so that a thread which has just tested it and is about to wait
// cannot miss the notification. The join comes after the mutex is released, as the thread may need
// it to finish. A null handle is skipped, which makes a repeated Stop harmless.
void MPUDP_MACHINE::StopThread(std::atomic<int>& stop, std::condition_variable& condition, HANDLE& thread) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop.store(1);
    condition.notify_all();
  }
  if (!thread) return;
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  thread = nullptr;
}

// The scan thread ends first, so that no new flow appears while the slots are emptied.
void MPUDP_MACHINE::Stop() {
  StopThread(flowsStop_, flowsCondition_, flowsThread_);
  StopThread(sendStop_, sendCondition_, sendThread_);
  StopThread(rejectsStop_, rejectsCondition_, rejectsThread_);
  // Each flow leaves its slot under the mutex, so ChooseFlow can no longer pick it, and is then
  // stopped and deleted without the mutex, which its own threads may be waiting for.
  for (auto& slot : flows_) {
    std::unique_ptr<MPUDP_flow> flow;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      flow = std::move(slot);
    }
    if (flow) flow->Stop();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (queues_.GivenUp() > 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "MPUDP_MACHINE: %d packets given up as too far behind the newest sent",
             queues_.GivenUp());
  }
  queues_.Clear();
  givenUpNoted_ = 0;
  LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_MACHINE::Stopped!");
}

// True means the queues are crowded. The packets waiting to go (new plus re-sends) and those sent
// but unacknowledged are tested separately, and either group alone is enough.
bool MPUDP_MACHINE::RoomWanted() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.NewCount() + queues_.ResendCount() > ZarpQueues::kRoomThreshold ||
         queues_.SentCount() > ZarpQueues::kRoomThreshold;
}

// The room check and the queueing lock the mutex separately, so another thread may take the room
// in between; the limit inside EnqueueLocked still decides, and the result can be negative after
// the wait. The 10 ms step covers a signal that went to another waiter.
int MPUDP_MACHINE::Send(const uint8_t* packet, int length) {
  while (noWait_.load() == 0 && RoomWanted()) WaitForSingleObject(roomEvent_, 10);
  const int result = EnqueueKeepingMeta(packet, length);
  Pump();
  return result;
}

// The hook runs without the mutex. When it takes the packet, nothing is queued and the metadata
// copy is not refreshed either.
int MPUDP_MACHINE::SendThunk(const uint8_t* packet, int length) {
  if (ZarpMachineSlot3(packet, length) != 0) return length;
  const int result = EnqueueKeepingMeta(packet, length);
  Pump();
  return result;
}

// Queueing and copying happen under one lock, so with several senders the kept copy is the
// metadata packet queued last. A refused packet does not replace the copy.
int MPUDP_MACHINE::EnqueueKeepingMeta(const uint8_t* packet, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int result = EnqueueLocked(packet, length, 499);
  if (result > 0) KeepMeta(packet, length);
  return result;
}

// The type is read from byte 3, hence the length test before it. A metadata packet longer than
// kMetaCapacity leaves the previous copy in place.
void MPUDP_MACHINE::KeepMeta(const uint8_t* packet, int length) {
  if (length > 3 && packet[3] == kMetaType && length <= kMetaCapacity) {
    std::memcpy(meta_, packet, length);
    metaLength_ = length;
  }
}

// The caller chooses the queue limit here, and unlike Send this neither waits for room nor keeps a
// metadata copy.
int MPUDP_MACHINE::EnqueuePacket(const uint8_t* packet, int length, int limit) {
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result = EnqueueLocked(packet, length, limit);
  }
  Pump();
  return result;
}

// Returns the queue's result, or -2 when the payload and its long header would not fit a flow's
// packet slot. Without pacing nothing is sent from here: the caller has to release the mutex and
// then call Pump.
int MPUDP_MACHINE::EnqueueLocked(const uint8_t* packet, int length, int limit) {
  if (length < 0 || length + kZarpLongHeader > MPUDP_flow::kPacketSlot) return -2;
  // flowsStop_ serves as the stopping flag for the queues. It starts at 1, so a machine that has
  // not been started counts as stopping.
  const int result = queues_.Enqueue(packet, length, limit, totalWindow_, flowsStop_.load() != 0, WallTime());
  if (result < 0) return result;
  lastLength_ = length + kZarpLongHeader;
  if (Paced()) sendCondition_.notify_all();
  // Runs with the machine mutex held, so an override must not call a method that locks it:
  // std::mutex is not recursive.
  ZarpMachineSlot4(packet, length);
  return result;
}

bool MPUDP_MACHINE::SetTemplatePacket(const uint8_t* payload, int length) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative length has to be caught here, as memcpy would take it for a huge unsigned size. The
  // header counts towards the capacity.
  if (!payload || length < 0 || length + kZarpLongHeader > kMetaCapacity) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "template packet of %d bytes refused", length);
    return false;
  }
  template_[4] = 0;
  ZarpWriteLongHeader(template_, queues_.NextSequence(), {});
  std::memcpy(template_ + kZarpLongHeader, payload, length);
  templateLength_ = length + kZarpLongHeader;
  lastLength_ = templateLength_;
  return true;
}

// The test for empty queues and the queueing share one lock, so no other packet can slip in
// between. Only the payload behind the template's header is handed on, with the same limit of 499
// that Send uses.
int MPUDP_MACHINE::EnqueueTemplatePacket() {
  int result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (templateLength_ == 0) return -2;
    if (queues_.NewCount() + queues_.ResendCount() > 0) return -3;
    const uint8_t* payload = template_ + kZarpLongHeader;
    const int length = templateLength_ - kZarpLongHeader;
    result = EnqueueLocked(payload, length, 499);
    if (result > 0) KeepMeta(payload, length);
  }
  Pump();
  return result;
}

int MPUDP_MACHINE::GetMetaCopy(uint8_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer && metaLength_ > 0) std::memcpy(buffer, meta_, metaLength_);
  return metaLength_;
}

// A number that is no longer in the sent queue, for instance because its acknowledgement came
// first, ends the call without waking or pumping anything.
void MPUDP_MACHINE::RequeueBySequence(uint16_t sequence, int length) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!queues_.Requeue(sequence, length, NetTime().NowMs())) return;
    if (Paced()) sendCondition_.notify_all();
  }
  Pump();
}

void MPUDP_MACHINE::LetOut() { lettingOut_.store(true); }

bool MPUDP_MACHINE::OnAir() { return lettingOut_.load() || NetApp().SendingEnabled(); }

int MPUDP_MACHINE::Drain(uint32_t limitMs) {
  // Elapsed time is an unsigned difference and survives a wrap of the clock: a begin of 4294967290
  // and a present time of 10 give 16 ms.
  const uint32_t begin = NetTime().NowMs();
  int held = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    held = queues_.NewCount() + queues_.SentCount();
  }
  if (held > 0) {
    LogPrint(LOG_INFO, LogTimer(), kTag,
             "MPUDP_MACHINE::Drain: %d packets held, waiting up to %u ms for their acknowledgements", held, limitMs);
  }
  for (;;) {
    // Nothing queues any more: what the windows have room for goes now, not at the next
    // acknowledgement.
    Pump();
    // Taken only after Pump, which locks the mutex itself. It stays held from the count to the
    // wait, so an acknowledgement that empties the queues cannot fall between the two unnoticed.
    std::unique_lock<std::mutex> lock(mutex_);
    held = queues_.NewCount() + queues_.SentCount();
    // The test below leaves the loop once this reaches limitMs, so the unsigned limitMs - waited
    // in the wait cannot wrap.
    const uint32_t waited = NetTime().NowMs() - begin;
    // Off air nothing reaches the wire, and without a READY or BUSY flow nothing can be answered.
    if (held == 0 || waited >= limitMs || !OnAir() ||
        CountFlowsLocked([](MPUDP_flow& flow) { return ZarpFlowLive(flow); }) == 0) {
      break;
    }
    // The bound covers re-sends that fall due and flows that change state between wake-ups.
    drainCondition_.wait_for(lock, std::chrono::milliseconds(std::min<uint32_t>(limitMs - waited, kDrainStepMs)));
  }
  const uint32_t waited = NetTime().NowMs() - begin;
  if (held > 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "MPUDP_MACHINE::Drain: %d packets not acknowledged after %u ms", held,
             waited);
  } else {
    LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_MACHINE::Drain: all acknowledged in %u ms", waited);
  }
  return held;
}

// The flag is set before the event so that the woken Send sees it. It stays set until the next
// Start, so later calls of Send do not wait either; a second waiter notices it at the end of its
// 10 ms step.
void MPUDP_MACHINE::WakeUp() {
  noWait_.store(1);
  SetEvent(roomEvent_);
}

int MPUDP_MACHINE::ZarpQueuedBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.QueuedBytes();
}

int MPUDP_MACHINE::ZarpQueueEmpty() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.Empty() ? 1 : 0;
}

int MPUDP_MACHINE::NewQueuePayloadBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.NewPayloadBytes();
}

int MPUDP_MACHINE::ResendQueuePayloadBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.ResendPayloadBytes();
}

int MPUDP_MACHINE::SentQueuePayloadBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.SentPayloadBytes();
}

bool MPUDP_MACHINE::QueuedTimeRange(uint32_t* oldest, uint32_t* newest) {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.QueuedTimeRange(oldest, newest);
}

int MPUDP_MACHINE::PeakRtt() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& flow : flows_) {
    if (!flow) continue;
    std::lock_guard<std::mutex> flowLock(flow->Mutex());
    return static_cast<int>(flow->PeakRtt());
  }
  return ackTimeoutMs_;
}

// For callers that already hold the mutex, such as Drain, where CountFlows would deadlock. The
// predicate runs under the mutex and must not lock it.
int MPUDP_MACHINE::CountFlowsLocked(const std::function<bool(MPUDP_flow&)>& counts) {
  int count = 0;
  for (auto& flow : flows_) {
    if (flow && counts(*flow)) ++count;
  }
  return count;
}

int MPUDP_MACHINE::CountFlows(const std::function<bool(MPUDP_flow&)>& counts) {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountFlowsLocked(counts);
}

int MPUDP_MACHINE::CountActiveFlows() {
  return CountFlows([](MPUDP_flow& flow) { return ZarpFlowLive(flow); });
}

int MPUDP_MACHINE::CountProbedFlows() {
  return CountFlows([](MPUDP_flow& flow) { return flow.State() != kZarpEcho; });
}

int MPUDP_MACHINE::CountReserveFlows() {
  return CountFlows([](MPUDP_flow& flow) { return ZarpFlowLive(flow) && flow.ReserveMark() != 0; });
}

// A slot number out of range counts as an empty slot. The flow's mutex is taken inside the
// machine's, the order used throughout.
int MPUDP_MACHINE::FlowWindow(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < 0 || slot >= kFlowSlots || !flows_[slot]) return 0;
  std::lock_guard<std::mutex> flowLock(flows_[slot]->Mutex());
  return ZarpFlowLive(*flows_[slot]) ? flows_[slot]->Cwnd().window : 0;
}

// Does not look at the flow's state, so unlike FlowWindow it also answers for a flow that is
// neither READY nor BUSY.
int MPUDP_MACHINE::FlowSlowStart(int slot) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (slot < 0 || slot >= kFlowSlots || !flows_[slot]) return 0;
  std::lock_guard<std::mutex> flowLock(flows_[slot]->Mutex());
  return flows_[slot]->Cwnd().slowStart ? 1 : 0;
}

// With selection off and room in some window, ChooseFlow returns null with windowsFull_ false, so
// DispatchToFlow does not give the spent attempt back. Without the extra one added here a paced
// send thread could go on sleeping with packets queued.
void MPUDP_MACHINE::EnableFlowSelection() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    flowSelection_ = true;
    // The send thread stopped trying while selection was off: one more attempt.
    ++readyCount_;
    sendCondition_.notify_all();
  }
  Pump();
}

void MPUDP_MACHINE::DisableFlowSelection() {
  std::lock_guard<std::mutex> lock(mutex_);
  flowSelection_ = false;
}

void MPUDP_MACHINE::Barrier() { std::lock_guard<std::mutex> lock(mutex_); }

void MPUDP_MACHINE::AddReserveInterface(const char* prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  AddPrefix(reserve_, prefix);
}

int MPUDP_MACHINE::FirstScanDone() { return scanPasses_.load() > 0 ? 1 : 0; }
int MPUDP_MACHINE::ScanPasses() { return scanPasses_.load(); }
int MPUDP_MACHINE::Latency() { return latency_.load(); }

uint16_t MPUDP_MACHINE::TakeSequence() {
  std::lock_guard<std::mutex> lock(mutex_);
  return queues_.TakeSequence();
}

// Unlike GetMetaCopy, cuts the copy to what fits a flow's packet slot behind the long header.
// Returns 0 while no metadata packet has been kept.
int MPUDP_MACHINE::CopyMetaPacket(uint8_t* buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int length = std::min(metaLength_, MPUDP_flow::kPacketSlot - kZarpLongHeader);
  if (buffer && length > 0) std::memcpy(buffer, meta_, length);
  return length;
}

// With pacing each call grants SendBody one dispatch attempt; without it the packets go out on the
// calling thread. The caller must not hold the machine mutex.
void MPUDP_MACHINE::FlowWaiting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Paced()) {
      ++readyCount_;
      sendCondition_.notify_all();
      return;
    }
  }
  Pump();
}

// Reads and changes the queues without locking, so the caller holds the machine mutex. For that
// reason it cannot call Pump: without pacing, the sending is left to AcksHandled, which must be
// called after the mutex is released.
void MPUDP_MACHINE::AckRemove(uint16_t sequence) {
  if (queues_.AckRemove(sequence, flowsStop_.load() != 0)) SetEvent(roomEvent_);
  if (queues_.Empty()) drainCondition_.notify_all();
  // The acknowledging flow has room again.
  if (windowsFull_.load() && Paced()) sendCondition_.notify_all();
}

void MPUDP_MACHINE::AcksHandled() {
  // Packets wait only while every READY flow's window was full: the acknowledgements may have
  // made room.
  if (windowsFull_.load()) Pump();
}

// Takes neither the machine mutex nor any flow's, so the caller has to make sure that the slots do
// not change meanwhile.
int MPUDP_MACHINE::OtherLiveWindows(const MPUDP_flow* self) {
  int sum = 0;
  for (auto& flow : flows_) {
    if (flow && flow.get() != self) sum += flow->LiveWindow();
  }
  return sum;
}

bool MPUDP_MACHINE::LastSlotSlowStart() {
  // Read without the flow's mutex, as the other flows' windows are (the caller may be that flow).
  const MPUDP_flow* last = flows_[kFlowSlots - 1].get();
  return last && last->PublishedSlowStart();
}

DWORD MPUDP_MACHINE::FlowsThread(LPVOID self) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "MPUDP_MACHINE::threadScanUpdateFlows PID=%i",
           static_cast<int>(GetCurrentThreadId()));
  static_cast<MPUDP_MACHINE*>(self)->ScanBody();
  return 0;
}

DWORD MPUDP_MACHINE::SendThread(LPVOID self) {
  static_cast<MPUDP_MACHINE*>(self)->SendBody();
  return 0;
}

DWORD MPUDP_MACHINE::RejectsThread(LPVOID self) {
  static_cast<MPUDP_MACHINE*>(self)->RejectsBody();
  return 0;
}

// Flows with a reserve mark are passed over. If slot 0 has a round-trip time of 40 but 5 packets
// in flight for a window of 5, and slots 1 and 2 both have room and 60, slot 1 wins: a full window
// excludes a flow, and a tie goes to the lower slot.
MPUDP_flow* MPUDP_MACHINE::ChooseFlow(uint32_t now) {
  MPUDP_flow* best = nullptr;
  uint32_t bestRtt = 1000000001u;
  bool anyReady = false;
  bool anyRoom = false;
  for (auto& slot : flows_) {
    MPUDP_flow* flow = slot.get();
    if (!flow) continue;
    std::lock_guard<std::mutex> lock(flow->Mutex());
    if (flow->State() != kZarpReady || flow->ReserveMark() != 0) continue;
    // Must come before the window test: packets in flight that are too old are dropped from the
    // count, which can make room without an acknowledgement.
    flow->ForgetOlderThan(now);
    anyReady = true;
    if (flow->InFlight() >= flow->Cwnd().window) continue;
    anyRoom = true;
    if (flowSelection_ && flow->LastRtt() < bestRtt) {
      best = flow;
      bestRtt = flow->LastRtt();
    }
  }
  // True only when at least one READY flow was seen and none had room. With no READY flow, or with
  // selection off while there is room, it stays false, and acknowledgements then trigger no new
  // attempt.
  windowsFull_.store(!best && anyReady && !anyRoom);
  return best;
}

int MPUDP_MACHINE::DispatchToFlow(const ZarpQueues::Candidate& candidate) {
  const uint32_t now = NetTime().NowMs();
  MPUDP_flow* best = ChooseFlow(now);
  if (!best) {
    // Gives back the attempt SendBody has just spent. The flows are READY already, so the attempt
    // has to be still there when a window opens.
    if (windowsFull_.load()) ++readyCount_;
    return 0;
  }
  // The dispatch is noted before the hand-over and undone if the flow does not accept the whole
  // length; the packet then stays at the head of its queue.
  queues_.NoteDispatch(candidate, now, best->FlowId());
  if (best->QueuePacket(candidate.buffer, candidate.length) != candidate.length) {
    queues_.UndoDispatch(candidate);
    return 0;
  }
  return candidate.length;
}

// The unpaced counterpart of DispatchToFlow. The flow only takes the packet here; Pump sends it
// with SendTaken once the mutex is free. After the stop flag is set nothing more is taken.
MPUDP_flow* MPUDP_MACHINE::TakeHead() {
  ZarpQueues::Candidate candidate;
  if (sendStop_.load() != 0 || !queues_.Head(&candidate)) return nullptr;
  const uint32_t now = NetTime().NowMs();
  MPUDP_flow* best = ChooseFlow(now);
  if (!best) return nullptr;
  queues_.NoteDispatch(candidate, now, best->FlowId());
  if (best->TakePacket(candidate.buffer, candidate.length) != candidate.length) {
    queues_.UndoDispatch(candidate);
    windowsFull_.store(true);  // the next acknowledgement tries again
    return nullptr;
  }
  // The packet leaves the head before the mutex is released, so another thread in Pump gets the
  // next packet and not this one again.
  if (queues_.RemoveHead(candidate)) SetEvent(roomEvent_);
  return best;
}

// Repeats until TakeHead finds no packet or no flow for it, so one call can send many packets,
// including ones that other threads queue meanwhile. With pacing it returns at once, which is why
// callers need not check first.
void MPUDP_MACHINE::Pump() {
  for (;;) {
    MPUDP_flow* flow;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (Paced()) return;
      flow = TakeHead();
    }
    // The flow outlives the send: its Stop waits for a taken packet to go.
    if (!flow) return;
    flow->SendTaken();
  }
}

// One pass spends one readyCount_, hands over at most one packet and then sleeps off its cost. The
// pacing level and its time stamp are local, so they begin afresh with each start of the thread.
void MPUDP_MACHINE::SendBody() {
  ZarpMachineSlot5(2);
  double level = 0;
  double pacingTime = NetTime().WallSeconds();
  while (sendStop_.load() == 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    ZarpQueues::Candidate candidate;
    // Without pacing the threads that make sending possible send themselves (Pump): this one
    // only waits for a stop or for a maximum bitrate.
    sendCondition_.wait(lock, [&] {
      // Head comes last in the chain and fills the candidate as a side effect, so after a wake-up
      // that is not a stop the candidate holds the packet to send.
      return sendStop_.load() != 0 || (Paced() && readyCount_ > 0 && queues_.Head(&candidate));
    });
    if (sendStop_.load() != 0) return;
    --readyCount_;
    windowsFull_.store(false);
    if (DispatchToFlow(candidate) != candidate.length) {
      // Every READY flow's window is full: an acknowledgement (or a re-send, or a flow that
      // comes READY) signals the condition; the bound covers windows that free up by age.
      if (windowsFull_.load()) sendCondition_.wait_for(lock, std::chrono::milliseconds(kFullWindowsWaitMs));
      continue;
    }
    // Whoever waits for room is signalled as soon as the packet leaves the queue, not after the
    // pacing delay.
    if (queues_.RemoveHead(candidate)) SetEvent(roomEvent_);
    // Copied while the mutex is held, since Pace runs without it so that queueing and
    // acknowledgements go on meanwhile. A changed limit therefore counts from the next packet.
    const int maxKbps = maxBitrateKbps_;
    const int cost = candidate.length + headerSize_;
    lock.unlock();
    if (maxKbps > 0) Pace(cost, maxKbps, &level, &pacingTime);
  }
}

// A leaky bucket: the level rises by each packet's cost and drains at the permitted rate. Draining
// is worked out only when the allowance would be exceeded, and then for the whole time since the
// last calculation. An idle spell empties the bucket but gives no further credit, so a burst stays
// within 32000 bytes.
void MPUDP_MACHINE::Pace(int cost, int maxKbps, double* level, double* pacingTime) {
  if (*level + cost <= kPacingAllowance) {
    *level += cost;
    return;
  }
  static std::atomic<unsigned> turn{0};
  for (;;) {
    if (sendStop_.load() != 0) {
      *level += cost;
      return;
    }
    const double now = NetTime().WallSeconds();
    // 1 kbps is taken as 1024 bits, or 128 bytes, per second. At 8000 kbps 1024000 bytes drain per
    // second, so a level of 31500 and a cost of 1000 wait for 500 bytes, about 0.5 ms. A clock
    // that steps back counts as no time passed.
    const double drained = maxKbps * 128.0 * std::max(0.0, now - *pacingTime);
    const double left = std::max(0.0, static_cast<double>(static_cast<int64_t>(*level - drained)));
    *pacingTime = now;
    if (left + cost <= kPacingAllowance) {
      *level = left + cost;
      return;
    }
    *level = left;
    // Every second turn sleeps for up to 1 ms, the others recalculate at once. An early wake-up
    // does no harm, as the level is worked out from the clock each time.
    if (turn.fetch_add(1) % 2) {
      std::unique_lock<std::mutex> lock(mutex_);
      flowsCondition_.wait_for(lock, std::chrono::milliseconds(1));
    }
  }
}

void MPUDP_MACHINE::RejectsBody() {
  ZarpMachineSlot5(3);
  while (rejectsStop_.load() == 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint32_t now = NetTime().NowMs();
    // At least 1: the setting starts at 0, and a negative value would turn into a huge unsigned
    // time-out.
    const uint32_t ackTimeout = static_cast<uint32_t>(std::max(ackTimeoutMs_, 1));
    // The callback charges a loss to the flow that carried the packet. It runs under the machine
    // mutex and takes the flow's inside it. If that flow has been removed since, no slot matches
    // and nothing is charged.
    const int queued = queues_.ExpireOverdue(now, ackTimeout, [&](int flowId) {
      for (auto& flow : flows_) {
        if (flow && flow->FlowId() == flowId) {
          std::lock_guard<std::mutex> flowLock(flow->Mutex());
          flow->RttSample(kZarpNoRtt, true);
          flow->UpdateCwnd(true, true);
          return;
        }
      }
    });
    NoteGivenUp();
    if (queued > 0 && Paced()) sendCondition_.notify_all();
    if (queued > 0 && !Paced()) {
      // Pump locks the mutex itself. Sending takes time, so the loop starts over with a fresh
      // clock reading instead of waiting on an old one.
      lock.unlock();
      Pump();
      continue;
    }
    // Nothing is due before the oldest sent packet's time-out (a packet sent from now on is due a
    // whole time-out later): a wake-up per due time, not one per millisecond.
    const uint32_t untilDue = std::max(queues_.MsUntilDue(now, ackTimeout), 1u);
    // The stop flag is tested again under the mutex because StopThread sets it there and notifies
    // once; a stop during this pass would otherwise be noticed only after the whole wait.
    if (rejectsStop_.load() == 0) rejectsCondition_.wait_for(lock, std::chrono::milliseconds(untilDue));
  }
}

// The log line appears once per run, as Stop sets the noted count back to 0, but the room event is
// set each time the count has grown.
void MPUDP_MACHINE::NoteGivenUp() {
  const int givenUp = queues_.GivenUp();
  if (givenUp == givenUpNoted_) return;
  // Said once: at a rate and loss that cause it, it recurs every few seconds.
  if (givenUpNoted_ == 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag,
             "MPUDP_MACHINE: re-sends given up: transport packet %u lay %d numbers behind the newest sent, too far "
             "for a decoder to place it",
             unsigned(queues_.LastGivenUpSequence()), queues_.LastGivenUpBehind());
  }
  givenUpNoted_ = givenUp;
  SetEvent(roomEvent_);  // their buffers are free again
}

// The caller holds the mutex, which guards the prefix lists. A failure returns false and leaves
// the entries as they were, so that ScanBody can tell it from a system without interfaces, whose
// empty list would remove every flow.
bool MPUDP_MACHINE::ListInterfaces(std::vector<ScanEntry>* entries) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  entries->clear();
  for (ifaddrs* at = list; at; at = at->ifa_next) {
    // getifaddrs may report an interface without an address, so the pointer is tested before the
    // family is read.
    if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET || !at->ifa_netmask) continue;
    if (!at->ifa_broadaddr && !at->ifa_dstaddr) continue;
    const uint32_t address = reinterpret_cast<const sockaddr_in*>(at->ifa_addr)->sin_addr.s_addr;
    if (address == htonl(INADDR_LOOPBACK) || address == 0) continue;
    const std::string name = at->ifa_name;
    // These names are refused even if an include prefix matches them.
    if (StartsWith(name, "vmne") || StartsWith(name, "vnic") || StartsWith(name, "virbr")) continue;
    // An empty include list admits every name, and a skip prefix overrides an include prefix.
    // Including "eth" and skipping "eth1" keeps eth0 but drops eth1 and also eth10.
    bool included = include_.empty();
    for (const std::string& prefix : include_) included = included || StartsWith(name, prefix.c_str());
    for (const std::string& prefix : skip_) included = included && !StartsWith(name, prefix.c_str());
    if (!included || (!enableAth0_ && StartsWith(name, "ath0")) || !(at->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    for (int copy = 0; copy < (antiJamming_ ? kZarpJammingFlows : 1); ++copy) {
      // There are never more entries than flow slots; with eight copies per interface four
      // interfaces use up all 32.
      if (entries->size() >= kFlowSlots) break;
      std::string entryName = name;
      if (antiJamming_) entryName += std::string("_") + static_cast<char>('A' + copy);
      LogPrint(LOG_INFO, LogTimer(), kTag, "%d) name = %s; ip=%s", static_cast<int>(entries->size()),
               entryName.c_str(), text);
      // The socket binds to the device by its real name: a suffixed name is no device.
      entries->push_back({address, entryName, name});
    }
  }
  freeifaddrs(list);
  return true;
}

// Called with the lock held and returns with it held, but releases it in between, so callers must
// not rely on machine state read before the call. The slot is emptied first so that nobody picks
// the flow while it stops. The format in `how` takes two strings, the address and the name.
void MPUDP_MACHINE::RemoveFlow(std::unique_lock<std::mutex>& lock, int slot, const char* how) {
  std::unique_ptr<MPUDP_flow> flow = std::move(flows_[slot]);
  lock.unlock();
  flow->Stop();
  char address[INET_ADDRSTRLEN] = {};
  const uint32_t interfaceAddress = flow->Address();
  inet_ntop(AF_INET, &interfaceAddress, address, sizeof address);
  LogPrint(LOG_INFO, LogTimer(), kTag, how, address, flow->Name());
  flow->Destroy();
  flow.reset();
  lock.lock();
}

// Removes at most one flow per scan, and only one whose interface is still listed: UpdateFlows
// then finds its entry without a flow and creates the replacement in the same pass.
void MPUDP_MACHINE::KillOldestFlow(std::unique_lock<std::mutex>& lock, const std::vector<ScanEntry>& entries) {
  const uint32_t now = NetTime().NowMs();
  bool present[kFlowSlots] = {};
  uint32_t creation[kFlowSlots] = {};
  for (int slot = 0; slot < kFlowSlots; ++slot) {
    present[slot] = flows_[slot] != nullptr;
    if (present[slot]) creation[slot] = flows_[slot]->CreationMs();
  }
  const int oldest = ZarpOldestFlow(present, creation, kFlowSlots, now);
  if (oldest < 0 || !Listed(*flows_[oldest], entries)) return;
  // Both ages are unsigned differences, so they stay right when the millisecond clock wraps. The
  // time since the last kill is at first counted from the start of the scan thread.
  const uint32_t age = now - creation[oldest];
  if (!ZarpKillDue(age, now - lastKillMs_)) return;
  LogPrint(LOG_WARNING, LogTimer(), kTag, "KILLING FLOW ID----------- %d -----------%s (time to live=%d)", oldest,
           flows_[oldest]->Name(), static_cast<int>(age));
  lastKillMs_ = now;
  RemoveFlow(lock, oldest, "----exited %s:%s");
}

// Address and name must both match. An interface with a new address thus gets a new flow, and the
// suffixed copies that share one address stay distinct.
bool MPUDP_MACHINE::Listed(MPUDP_flow& flow, const std::vector<ScanEntry>& entries) {
  return std::any_of(entries.begin(), entries.end(), [&](const ScanEntry& entry) {
    return flow.Address() == entry.address && entry.name == flow.Name();
  });
}

// Removals come before creations so that the slots they free can be used in the same pass. A DEAD
// flow whose interface is still listed is replaced right away.
void MPUDP_MACHINE::UpdateFlows(std::unique_lock<std::mutex>& lock, const std::vector<ScanEntry>& entries) {
  for (int slot = 0; slot < kFlowSlots; ++slot) {
    if (flows_[slot] && flows_[slot]->State() == kZarpDead) RemoveFlow(lock, slot, "----exited DEAD %s:%s");
  }
  for (int slot = 0; slot < kFlowSlots; ++slot) {
    if (flows_[slot] && !Listed(*flows_[slot], entries)) RemoveFlow(lock, slot, "----exited %s:%s");
  }
  if (antiJamming_) KillOldestFlow(lock, entries);
  for (const ScanEntry& entry : entries) {
    bool present = false;
    int free = -1;
    for (int slot = 0; slot < kFlowSlots; ++slot) {
      if (flows_[slot] && flows_[slot]->Address() == entry.address && entry.name == flows_[slot]->Name()) present = true;
      if (!flows_[slot] && free < 0) free = slot;
    }
    // Without a free slot the entry is left for a later scan.
    if (present || free < 0) continue;
    auto flow = std::make_unique<MPUDP_flow>(*this);
    flow->Bind(entry.address, entry.name.c_str(), entry.device.c_str());
    flow->SetTimeouts(sendTimeoutMs_, ackTimeoutMs_);
    flow->SetEchoSize(payloadSize_);
    flow->SetWindowBounds(windowMin_, windowMax_);
    flow->SetDestination(targetAddress_, targetPort_);
    char address[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &entry.address, address, sizeof address);
    LogPrint(LOG_INFO, LogTimer(), kTag, "----inited %s:%s", address, entry.name.c_str());
    flow->SetFlowId(flowIdCounter_);
    // Numbers run from 0 to 255 and then start again, so 255 is followed by 0.
    flowIdCounter_ = (flowIdCounter_ + 1) % 256;
    flow->SetCreationMs(NetTime().NowMs());
    flow->Start();
    // The flow enters its slot only after it has been configured and started, so ChooseFlow cannot
    // meet a half-prepared one.
    flows_[free] = std::move(flow);
  }
}

// Off air it logs nothing and leaves the link records as they are. It asks the application
// directly and not OnAir, so LetOut alone does not bring the table back.
void MPUDP_MACHINE::ReportFlows() {
  const bool onAir = NetApp().SendingEnabled();
  if (onAir) LogPrint(LOG_INFO, LogTimer(), kTag, "-------------------");
  int sum = 0;
  int reported = 0;
  for (int slot = 0; slot < kFlowSlots; ++slot) {
    MPUDP_flow* flow = flows_[slot].get();
    if (!flow) continue;
    std::lock_guard<std::mutex> flowLock(flow->Mutex());
    const int state = flow->State();
    const int window = state == kZarpReady || state == kZarpBusy ? flow->Cwnd().window : 0;
    sum += window;
    if (!onAir) continue;
    const ZarpCwnd& cwnd = flow->Cwnd();
    ZarpFlowFigures figures;
    figures.slot = slot;
    figures.state = state;
    figures.slowStart = cwnd.slowStart;
    figures.name = flow->Name();
    const uint32_t interfaceAddress = flow->Address();
    inet_ntop(AF_INET, &interfaceAddress, figures.address, sizeof figures.address);
    if (antiJamming_) {
      const size_t used = strlen(figures.address);
      snprintf(figures.address + used, sizeof figures.address - used, ":%3d",
               static_cast<int>(flow->CreationMs() % 512));
    }
    figures.bytesSent = flow->BytesSent();
    figures.packetsSent = flow->PacketsSent();
    figures.window = window;
    figures.windowMin = cwnd.windowMin;
    figures.windowMax = cwnd.windowMax;
    figures.averageRtt = cwnd.averageRtt;
    figures.peakRtt = flow->PeakRtt();
    figures.lastRtt = flow->LastRtt();
    figures.totalLosses = cwnd.totalLosses;
    figures.inFlight = flow->InFlight();
    // Counts the queues of the whole machine, so every flow's row shows the same figure.
    figures.queued = queues_.NewCount() + queues_.ResendCount();
    figures.rateKbps = flow->RateKbps(true);
    figures.payloadSize = payloadSize_;
    char first[256], second[256];
    ZarpFlowTableLines(figures, first, sizeof first, second, sizeof second);
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s", first);
    LogPrint(LOG_INFO, LogTimer(), kTag, "%s", second);
    // Records are filled without gaps: flows in slots 0 and 3 go to records 0 and 1.
    ZarpCopyFlowRecord(figures, &LinkStats(reported++));
  }
  if (!onAir) return;
  LogPrint(LOG_INFO, LogTimer(), kTag, "Total CWN for ALL =%d max=%d Encoder Latency=%d", sum, totalWindow_,
           latency_.load());
  LogPrint(LOG_INFO, LogTimer(), kTag, "-------------------");
  // Clears the records beyond the flows reported now, so that a removed flow's figures do not
  // linger.
  for (int index = reported; index < kLinkStatsCount; ++index) LinkStatsReset(&LinkStats(index));
}

void MPUDP_MACHINE::ScanBody() {
  const bool enableAth0 = g_ProfSect.GetInt("EnableATH0", 0) != 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastKillMs_ = NetTime().NowMs();
    enableAth0_ = enableAth0;
  }
  std::vector<ScanEntry> entries;
  entries.reserve(kFlowSlots);
  while (flowsStop_.load() == 0) {
    bool listed;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Uses a lock of its own, released before the report, so that waiting threads get a turn
      // between the two.
      listed = ListInterfaces(&entries);
    }
    std::unique_lock<std::mutex> lock(mutex_);
    ReportFlows();
    // After a failed listing the flows stay as they are; the pass still counts in scanPasses_.
    if (listed && flowsStop_.load() == 0) UpdateFlows(lock, entries);
    scanPasses_.fetch_add(1);
    if (flowsStop_.load() == 0) flowsCondition_.wait_for(lock, std::chrono::seconds(1));
  }
}

// The "anyport" setting and a local port of 0 take precedence over the rotating ports.
int MPUDP_MACHINE::NextLocalPort() {
  const int port = localPort_.load();
  if (port == 0 || anyPort_) return 0;
  return antiJamming_ ? ZarpNextJammingPort() : port;
}

// Takes effect with the next scan. The suffix changes the entry names, so the existing flows are
// no longer listed and are replaced by flows under the new names.
void MPUDP_MACHINE::SetAntiJamming(int on) {
  std::lock_guard<std::mutex> lock(mutex_);
  antiJamming_ = on;
}
