// What a Zarp flow needs of the machine that owns it. The machine's mutex is always taken before
// a flow's; the calls marked "takes the machine mutex" must come without the flow's mutex held.
#pragma once

#include <cstdint>
#include <mutex>

class MPUDP_flow;

class ZarpFlowHost {
 public:
  virtual ~ZarpFlowHost() = default;
  virtual std::mutex& MachineMutex() = 0;
  // Takes the machine mutex: the next number of the machine's sequence counter.
  virtual uint16_t TakeSequence() = 0;
  // Takes the machine mutex: copies the metadata copy (at most 2035 bytes) and returns its length,
  // 0 when none is stored yet. The buffer may be null.
  virtual int CopyMetaPacket(uint8_t* buffer) = 0;
  // Takes the machine mutex: the flow waits for data (ready count + 1, the send thread woken).
  virtual void FlowWaiting() = 0;
  // Machine mutex held: the decoder acknowledged the number (the packet is freed).
  virtual void AckRemove(uint16_t sequence) = 0;
  // No mutex held: a datagram's acknowledgements are handled (room for packets that wait).
  virtual void AcksHandled() {}
  // Machine mutex held: half the shorter of a round-trip time and the acknowledgement time-out.
  virtual void SetLatency(int ms) = 0;
  // Machine mutex held: the total window, and the sum of the windows of the live flows other
  // than this one (read from their published windows, without their mutexes).
  virtual int TotalWindow() = 0;
  virtual int OtherLiveWindows(const MPUDP_flow* flow) = 0;
  virtual bool LastSlotSlowStart() = 0;
  // The local port of the next flow socket (0: the system chooses).
  virtual int NextLocalPort() = 0;
  // Called at the start of each flow thread: 0 "Zarp Rsnd", 1 "Zarp Recv".
  virtual void ThreadStarted(int kind) = 0;
  // No mutex needed: whether datagrams go on the wire (else they only count as sent).
  virtual bool OnAir() = 0;
};
