// One path of the Zarp transport (MPUDP_flow): a UDP socket bound to one interface and its
// address, sending to the decoder. While it has no data, and whenever it starts or loses contact,
// it probes the path with echo packets (the machine's metadata packet behind a 13-byte header)
// until the decoder answers within the acknowledgement time-out; then the machine hands it one
// data packet at a time. It keeps the numbers it sent in flight, measures round-trip times from
// the decoder's acknowledgements and runs its own congestion window.
//
// Threads: "Zarp Rsnd" probes and sends the data queued to it (QueuePacket); data taken with
// TakePacket goes out on the taking thread. "Zarp Recv" reads acknowledgements; only datagrams
// from the destination's address count. The flow's mutex guards its fields; the machine's mutex
// is taken first. Stop shuts the socket down, waits for a taken packet, joins both threads and
// only then closes it, so its number cannot pass to another socket while a thread still uses it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/system/SystemTypes.h"
#include "transport/ZarpCwnd.h"
#include "transport/ZarpFlowHost.h"
#include "transport/ZarpInFlight.h"
#include "transport/ZarpRttWindow.h"

enum ZarpFlowState { kZarpReady = 0, kZarpDead = 1, kZarpEcho = 2, kZarpBusy = 3 };

// The flow table's name of a state.
const char* ZarpFlowStateName(int state);

class MPUDP_flow {
 public:
  static constexpr int kPacketSlot = 2048;
  static constexpr int kNameSize = 21;  // interface name and an AntiJamming suffix

  // Init: no threads, socket −1, window bounds 5..75.
  explicit MPUDP_flow(ZarpFlowHost& host);
  ~MPUDP_flow();
  MPUDP_flow(const MPUDP_flow&) = delete;
  MPUDP_flow& operator=(const MPUDP_flow&) = delete;

  // Interface address (network order), the flow's name and the device its socket binds to. The
  // flow id is the number that begins at the name's first digit, −1 without one.
  void Bind(uint32_t address, const char* name, const char* device);
  void SetDestination(uint32_t address, uint16_t port);  // network order
  void SetTimeouts(int sendMs, int ackMs);
  void SetEchoSize(int bytes);
  void SetWindowBounds(int windowMin, int windowMax);
  void SetFlowId(int id);
  void SetCreationMs(uint32_t ms) { creationMs_.store(ms); }
  uint32_t CreationMs() const { return creationMs_.load(); }

  int OpenSocket();
  void Start();
  void Stop();
  // Stop, then a new destination (network order).
  void StopAndRetarget(uint32_t address, uint16_t port);
  // Stop; the flow holds nothing more (its mutex and conditions go with the object).
  void Destroy();
  // A flow with the reserve mark is never chosen for data; no flow of this system carries it.
  void SetReserveMark(int mark) { reserveMark_.store(mark); }
  int ReserveMark() const { return reserveMark_.load(); }

  // 0 unless READY without a packet; else takes the packet (length ≤ 2048), enters its number in
  // flight and becomes BUSY; "Zarp Rsnd" sends it.
  int QueuePacket(const uint8_t* packet, int length);
  // The same without waking "Zarp Rsnd": the caller sends the packet on its own thread with
  // SendTaken, holding no mutex, and must do so (Stop waits for it). A thread hand-off per packet
  // costs more than the send itself.
  int TakePacket(const uint8_t* packet, int length);
  // Sends the taken packet and makes the flow READY again; false when the send failed for good
  // (the flow is DEAD).
  bool SendTaken();
  // Flow mutex held.
  void OnAck(uint16_t sequence);
  void UpdateCwnd(bool loss, bool lockHeld);
  void RttSample(uint32_t sampleMs, bool lockHeld);
  int EffectiveCwndLimit() const;
  int RateKbps(bool lockHeld = false);

  std::mutex& Mutex() { return mutex_; }
  int State() const { return state_.load(); }
  // The window, published for the other flows' share rule (0 unless READY or BUSY).
  int LiveWindow() const;
  // The slow-start flag, published with the window for the other flows' share rule.
  bool PublishedSlowStart() const { return publishedSlowStart_.load(); }
  int FlowId() const { return flowId_; }
  const char* Name() const { return name_; }
  // Figures for the flow table (flow mutex held).
  const ZarpCwnd& Cwnd() const { return cwnd_; }
  uint32_t LastRtt() const { return lastRtt_; }
  uint32_t PeakRtt() const { return rtt_.Peak(); }
  int PacketsSent() const { return packetsSent_; }
  uint64_t BytesSent() const { return bytesSent_; }
  int InFlight() const { return inFlight_.Count(); }
  uint32_t Address() const { return interfaceAddress_; }
  // Flow mutex held: forgets the numbers sent 3 acknowledgement time-outs or more before now.
  void ForgetOlderThan(uint32_t nowMs);

 private:
  static DWORD SenderThread(LPVOID self);
  static DWORD ReceiverThread(LPVOID self);
  void SenderBody();
  void ReceiverBody();
  // Probe phase: returns true once the path is proven (READY), false when stopping.
  bool Probe();
  // Data phase: returns when a re-probe is due (true) or the flow stops or dies (false).
  bool CarryData();
  void EnterProbing();  // flow mutex held
  void SendEcho(uint8_t* echo);
  bool SendDatagram(const uint8_t* data, int length, bool isData, uint32_t takenMs);
  void HandleDatagram(const uint8_t* data, int length);
  void PublishWindow();

  ZarpFlowHost& host_;
  std::mutex mutex_;
  std::condition_variable dataCondition_;
  std::condition_variable ackCondition_;
  std::condition_variable idleCondition_;  // signalled when the last taken packet has gone
  uint8_t packet_[kPacketSlot] = {};
  int packetLength_ = 0;
  int pending_ = 0;
  int takenSends_ = 0;  // packets taken (TakePacket) and not yet sent
  std::chrono::steady_clock::time_point lastData_;  // the last data packet sent
  int reprobe_ = 0;
  ZarpRttWindow rtt_;
  ZarpInFlight inFlight_;
  ZarpCwnd cwnd_;
  uint64_t rate_ = 0;
  uint64_t bytesAtRefresh_ = 0;
  uint32_t rateTime_ = 0;
  uint32_t destinationAddress_ = 0;
  uint16_t destinationPort_ = 0;
  char name_[kNameSize] = {};
  char device_[kNameSize] = {};
  uint32_t interfaceAddress_ = 0;
  int echoSize_ = 0;
  int sendTimeoutMs_ = 0;
  int ackTimeoutMs_ = 0;
  std::atomic<int> state_{kZarpEcho};
  std::atomic<int> publishedWindow_{0};
  std::atomic<bool> publishedSlowStart_{true};
  std::atomic<int> reserveMark_{0};
  std::atomic<uint32_t> creationMs_{0};
  std::atomic<int> senderStop_{0};
  std::atomic<int> receiverStop_{0};
  HANDLE senderThread_ = nullptr;
  HANDLE receiverThread_ = nullptr;
  int socket_ = -1;
  uint32_t lastRtt_ = 0;
  uint64_t bytesSent_ = 0;
  int packetsSent_ = 0;
  int flowId_ = -1;
  std::atomic<uint32_t> echoTime_{0};  // thread start or the last data sent, ms (for the echo error line)
};
