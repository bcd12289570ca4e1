// The Zarp machine (MPUDP_MACHINE): sends the send layer's packets to one decoder over every
// usable interface at once. It wraps each packet in a Zarp header and keeps it until the decoder
// acknowledges it, handing each to the READY flow with room and the shortest round-trip time,
// re-sends what is not acknowledged within the acknowledgement time-out on whichever flow is then
// best ("Zarp Rejects", which sleeps until the next packet is due), and keeps one flow per usable
// interface ("Zarp Flows", once a second). Without a maximum bitrate a packet goes out on the
// thread that made it possible (the one queueing it, an acknowledgement that made room, the
// re-sender, a flow that came READY); with one, "Zarp Send" dispatches and paces.
//
// Lock order: the machine mutex, then a flow's. Flows are stopped and deleted with the machine
// mutex released (their receive threads take it for every datagram).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/system/SystemTypes.h"
#include "transport/ZarpFlow.h"
#include "transport/ZarpFlowHost.h"
#include "transport/ZarpQueues.h"

class MPUDP_MACHINE : public ZarpFlowHost {
 public:
  static constexpr int kFlowSlots = 32;
  static constexpr int kListSize = 20;
  static constexpr int kMetaCapacity = 2048;

  MPUDP_MACHINE();
  virtual ~MPUDP_MACHINE();
  MPUDP_MACHINE(const MPUDP_MACHINE&) = delete;
  MPUDP_MACHINE& operator=(const MPUDP_MACHINE&) = delete;

  // Stops first; then the decoder's address and port (network order); no metadata copy.
  void SetTarget(uint32_t address, uint16_t port);
  void IncludeInterfaces(const char* prefix);
  void SkipInterface(const char* prefix);
  void SetSendTimeout(int ms);
  void SetAckTimeout(int ms);
  void SetPayloadSize(int ipPacketSize, int headerSize);
  void SetCwnd(int total, int maximum, int minimum);
  void SetMaxBitrate(int kbps);
  void Start();
  void Stop();
  // The send layer closes: what it still hands over and what the machine holds goes on the wire
  // from now on whether sending is on or not (the application turns sending off before it closes
  // the layer), until the next Start.
  void LetOut();
  // Before a stop that should lose nothing (the send layer's close): waits, while the machine's
  // threads go on acknowledging and re-sending, until the decoder has acknowledged every packet
  // it holds, for at most `limitMs` (machine clock), which it logs; gives up at once off air or
  // while no flow is READY or BUSY. Nothing may queue meanwhile. Returns the packets still held.
  int Drain(uint32_t limitMs);

  // Waits while more than 498 are held (10 ms steps, until WakeUp), then queues: the length, −3
  // (full or stopping) or −2 (no buffer). Keeps the last metadata packet (type 253).
  int Send(const uint8_t* packet, int length);
  // Without waiting: the pre-send hook first (non-zero: the length, taken as sent), else queues
  // as Send does.
  int SendThunk(const uint8_t* packet, int length);
  int EnqueuePacket(const uint8_t* packet, int length, int limit);
  void WakeUp();

  // A prepared packet: its Zarp header carries the counter's next number (not taken). False when
  // the payload does not fit the 2048-byte template.
  bool SetTemplatePacket(const uint8_t* payload, int length);
  // Queues a copy of the template's payload only while the new and resend queues are empty
  // (else −3; −2 without a template); a metadata template refreshes the metadata copy.
  int EnqueueTemplatePacket();
  // Copies the metadata copy out (buffer may be null; it must hold 2048 bytes); its length.
  int GetMetaCopy(uint8_t* buffer);
  // Puts the sent packet with that number into the resend queue with the new length (its age
  // kept); nothing when the number is not in the sent queue.
  void RequeueBySequence(uint16_t sequence, int length);

  int ZarpQueuedBytes();
  int ZarpQueueEmpty();
  int NewQueuePayloadBytes();
  int ResendQueuePayloadBytes();
  int SentQueuePayloadBytes();
  // The earliest and latest send-layer time stamps among the new and sent queues; false (and
  // nothing written) when both are empty.
  bool QueuedTimeRange(uint32_t* oldest, uint32_t* newest);
  // The peak round-trip time of the flow in the lowest occupied slot; the acknowledgement
  // time-out without flows.
  int PeakRtt();
  int CountActiveFlows();   // READY or BUSY
  int CountProbedFlows();   // not in ECHO
  int CountReserveFlows();  // READY or BUSY with the reserve mark
  int FlowWindow(int slot);    // 0 unless that slot's flow is READY or BUSY
  int FlowSlowStart(int slot);  // 0 for an empty slot
  int FirstScanDone();
  int ScanPasses();  // interface scans ended since the start
  int Latency();
  // While selection is off no flow is chosen and nothing is sent.
  void EnableFlowSelection();
  void DisableFlowSelection();
  // Takes and releases the machine mutex: whatever held it before has finished.
  void Barrier();
  // A third prefix list; the scan of this system marks no flow by it.
  void AddReserveInterface(const char* prefix);

  // Hooks of derived machines: a non-zero pre-send result takes the packet as sent; the queued
  // hook runs under the machine mutex; the thread hook at the start of every worker thread.
  virtual int ZarpMachineSlot3(const uint8_t* packet, int length);
  virtual int ZarpMachineSlot4(const uint8_t* packet, int length);
  virtual int ZarpMachineSlot5(int threadKind);

  // ZarpFlowHost.
  std::mutex& MachineMutex() override { return mutex_; }
  uint16_t TakeSequence() override;
  int CopyMetaPacket(uint8_t* buffer) override;
  void FlowWaiting() override;
  void AckRemove(uint16_t sequence) override;
  void AcksHandled() override;
  void SetLatency(int ms) override { latency_.store(ms); }
  int TotalWindow() override { return totalWindow_; }
  int OtherLiveWindows(const MPUDP_flow* flow) override;
  bool LastSlotSlowStart() override;
  int NextLocalPort() override;
  void ThreadStarted(int kind) override { ZarpMachineSlot5(kind); }
  bool OnAir() override;

  // The local port of new flow sockets (7771; 0, or the profile's "anyport", lets the system
  // choose, with AntiJamming too).
  void SetLocalPort(int port) { localPort_ = port; }
  // Eight flows per interface on rotating source ports, the oldest replaced every 30 to 60 s.
  void SetAntiJamming(int on);

 private:
  struct ScanEntry {
    uint32_t address;
    std::string name;
    std::string device;
  };
  static DWORD FlowsThread(LPVOID self);
  static DWORD SendThread(LPVOID self);
  static DWORD RejectsThread(LPVOID self);
  void ScanBody();
  void SendBody();
  void RejectsBody();
  // Mutex held: logs the first re-send given up (ZarpQueues::kGiveUpBehind) and sets the room
  // event for the buffers freed.
  void NoteGivenUp();
  // Mutex held: the READY flow with room and the shortest round-trip time, or null (windowsFull_
  // tells whether READY flows had no room).
  MPUDP_flow* ChooseFlow(uint32_t now);
  int DispatchToFlow(const ZarpQueues::Candidate& candidate);  // mutex held; with pacing
  // Without pacing, whichever thread makes sending possible sends: queueing, a flow that comes
  // READY, acknowledgements that make room, re-sends. Pump sends the packets the flows can take
  // now on the calling thread (which holds no mutex); TakeHead (mutex held) hands the head
  // packet to the best flow and returns it, or null. Each hand-off to another thread costs more
  // processor time than the send itself; with a maximum bitrate the send thread paces instead.
  void Pump();
  MPUDP_flow* TakeHead();
  bool Paced() const { return maxBitrateKbps_ > 0; }  // mutex held
  int EnqueueLocked(const uint8_t* packet, int length, int limit);  // mutex held
  void KeepMeta(const uint8_t* packet, int length);                // mutex held
  // Queues and keeps a metadata packet, as Send does after waiting.
  int EnqueueKeepingMeta(const uint8_t* packet, int length);
  // Waits until the datagram of `cost` bytes (header included) fits the pacing level.
  void Pace(int cost, int maxKbps, double* level, double* pacingTime);
  bool ListInterfaces(std::vector<ScanEntry>* entries);
  void RemoveFlow(std::unique_lock<std::mutex>& lock, int slot, const char* how);
  void KillOldestFlow(std::unique_lock<std::mutex>& lock, const std::vector<ScanEntry>& entries);
  static bool Listed(MPUDP_flow& flow, const std::vector<ScanEntry>& entries);
  // Machine mutex held: logs the flow table and copies it into the link records while on air.
  void ReportFlows();
  void UpdateFlows(std::unique_lock<std::mutex>& lock, const std::vector<ScanEntry>& entries);
  void StopThread(std::atomic<int>& stop, std::condition_variable& condition, HANDLE& thread);
  bool RoomWanted();
  int CountFlows(const std::function<bool(MPUDP_flow&)>& counts);
  int CountFlowsLocked(const std::function<bool(MPUDP_flow&)>& counts);  // mutex held

  std::mutex mutex_;
  std::condition_variable flowsCondition_;
  std::condition_variable sendCondition_;
  std::condition_variable rejectsCondition_;
  std::condition_variable drainCondition_;  // signalled when an acknowledgement empties the queues
  HANDLE roomEvent_ = nullptr;
  ZarpQueues queues_;
  std::vector<std::string> include_;
  std::vector<std::string> skip_;
  std::vector<std::string> reserve_;
  uint32_t targetAddress_ = 0;
  uint16_t targetPort_ = 0;
  int readyCount_ = 0;
  int givenUpNoted_ = 0;  // under the mutex: re-sends given up that the log has seen
  std::atomic<bool> windowsFull_{false};  // the last dispatch found READY flows, none with room
  int payloadSize_ = 0;
  int headerSize_ = 28;
  int echoSize_ = 0;
  int sendTimeoutMs_ = 0;
  int ackTimeoutMs_ = 0;
  int totalWindow_ = 0;
  int windowMax_ = 75;
  int windowMin_ = 5;
  int maxBitrateKbps_ = 0;
  int flowIdCounter_ = 0;
  std::atomic<int> localPort_{7771};
  int antiJamming_ = 0;
  bool anyPort_ = false;     // "anyport": flow sockets bind port 0 (read at Start)
  bool enableAth0_ = false;  // "EnableATH0": ath0 interfaces may carry flows (read by the scan)
  uint32_t lastKillMs_ = 0;
  std::atomic<int> latency_{0};
  std::atomic<int> noWait_{0};
  std::atomic<bool> lettingOut_{false};  // set by LetOut, cleared by Start
  std::atomic<int> scanPasses_{0};
  std::atomic<int> flowsStop_{1};
  std::atomic<int> sendStop_{1};
  std::atomic<int> rejectsStop_{1};
  HANDLE flowsThread_ = nullptr;
  HANDLE sendThread_ = nullptr;
  HANDLE rejectsThread_ = nullptr;
  std::unique_ptr<MPUDP_flow> flows_[kFlowSlots];
  uint8_t meta_[kMetaCapacity] = {};
  int metaLength_ = 0;
  uint8_t template_[kMetaCapacity] = {};
  int templateLength_ = 0;  // 0: none
  int lastLength_ = 0;      // of the last packet built, header included
  bool flowSelection_ = true;
};
