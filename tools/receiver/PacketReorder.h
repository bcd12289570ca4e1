// The receiver's reorder and repair stage, between the socket and the stream: transport packets
// are handed on in sequence order, a gap being waited for up to the hold time (the buffer time
// the stream's metadata packet announces, or a fixed one), so that late copies and repairs still
// count. A metadata packet is read whenever it comes, also late behind packets already handed on
// or rebuilt from repair packets (a stream may carry one alone, ahead of the first data packet,
// which the network's jitter can bring after it); until one is read, the hold is the one the
// caller gives for that time. Repair packets rebuild what the network lost: an XOR packet (type
// 254) the one missing packet of its group, erasure packets (type 249) up to as many missing
// packets as arrived rows, through the error-correction module's decoder. A rebuilt packet is
// handed on as if received. The erasure code is not MDS beyond two rows: a set of rows can be
// singular for the missing packets, so the rows are chosen among all that arrived, independent
// over those packets.
//
// A group is known from its repair packets (their head names its first packet and data count).
// One whose repair packets were all lost is placed by the layout the metadata announces (groups
// of data + repair packets back to back), counted from the nearest group known from its repair
// packets: never from the first packet received, which may lie inside a group (the receiver
// started late, or the stream's first packets were lost) and may be a stuffing packet that looks
// like the metadata packet that opens a stream.
//
// The hold is the longer of the buffer time and the time the announced decoder buffer size takes at
// the announced bitrate: with interleaving the sender announces a buffer that holds its blocks,
// whose packets come up to a block's time out of order.
//
// A stream's first numbers can come after later ones: the interleaving sends a block member by
// member (the first group's data and repair packets after the first member of every group), and
// the first datagrams may be lost. So nothing is handed on until the first packet has waited the
// hold time; the stream then starts at the lowest number held (received, or rebuilt by the repairs
// of its group), within one block of the announced interleaving (at least a group's largest size)
// below the first packet. Numbers further below are no part of the stream as its numbering goes
// (a previous stream's, or noise) and go on as late packets: no gap is taken for lost there.
// (A stream started afresh at far numbers, below, starts at the lowest of the group that told it.)
//
// A new stream id (the sender opened again) hands on everything held and starts afresh; so do
// packets that go on from numbers far from the newest while nothing near it comes (a new sender
// process with the same id, or the numbering's jump after an outage), while packets that far
// behind amid the stream are late re-sends, placed by their numbers up to half the 16-bit space
// back (FarPacketHold.h). Nothing
// read from the wire is trusted: a repair packet that does not describe a group around the
// sequence numbers seen is ignored, and a rebuilt packet whose header does not carry the
// sequence number it stands for is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "FarPacketHold.h"

class FecErasureDecoder;

class PacketReorder {
 public:
  static constexpr uint32_t kDefaultHoldMs = 1000;
  using Sink = std::function<void(const uint8_t* packet, size_t size)>;
  // Told of a sequence number given up on that held a repair packet: nothing of the stream's
  // content went missing there.
  using RepairLostSink = std::function<void(uint16_t sequence)>;
  // holdMs 0: the metadata's buffer time, and holdUntilMetaMs until a metadata packet announces
  // one.
  PacketReorder(Sink sink, uint32_t holdMs, uint32_t holdUntilMetaMs = kDefaultHoldMs);
  ~PacketReorder();
  PacketReorder(const PacketReorder&) = delete;
  PacketReorder& operator=(const PacketReorder&) = delete;

  void SetRepairLostSink(RepairLostSink sink) { repairLostSink_ = std::move(sink); }
  // Told when packets of the same stream id go on from far-off numbers: a new stream starts
  // (after everything of the old one was handed on).
  void SetNewStreamSink(std::function<void()> sink) { newStreamSink_ = std::move(sink); }
  // One datagram, at nowMs (any monotonic millisecond clock).
  void OnPacket(const uint8_t* packet, size_t size, uint32_t nowMs);
  // Hands on what waited past the hold time for a gap before it.
  void Poll(uint32_t nowMs);
  // Hands on everything held (the end of the stream).
  void Flush();

  // Data packets rebuilt from repair packets.
  uint64_t Restored() const { return restored_; }
  // Groups that lost data packets their repair packets could not rebuild.
  uint64_t FecFailed() const { return fecFailed_; }
  // Repair packets lost from groups whose data packets all came or were rebuilt: no loss to the
  // stream.
  uint64_t UnneededRepairsLost() const { return unneededRepairsLost_; }
  uint32_t HoldMs() const;

 private:
  struct Group {
    int kind = 0;  // 254 or 249
    int data = 0;
    std::map<int, std::vector<uint8_t>> repairs;  // by row (XOR: row 0), payloads
    int highestRow = 0;
    bool fromRepair = false;  // named by a repair packet; else placed by the announced layout
    bool settled = false;  // rebuilt, whole, or given up
    bool failed = false;
    int lastAttempt = -1;  // packets and rows known at the last repair attempt
  };

  void Reset();
  int64_t Unwrap(uint16_t sequence) const;
  // One packet of the stream (a whole transport header), placed by its number: the first of a
  // stream starts it.
  void Take(const uint8_t* packet, size_t size);
  void Accept(int64_t sequence, const uint8_t* packet, size_t size);
  void OnRepair(int64_t sequence, const uint8_t* payload, size_t size, uint8_t type);
  // Takes the hold time and the error-correction layout from a metadata packet's body.
  void OnMeta(const uint8_t* payload, size_t size);
  // Rebuilds what it can of the group starting at first; true when it is now whole.
  bool TryRepair(int64_t first, Group& group);
  void Release(bool everything, uint32_t nowMs);
  void HandOn(int64_t sequence);
  // The group whose packets (data and repair) cover a sequence number, if one is known: from its
  // repair packets, else from the announced layout counted from the nearest group known from its
  // repair packets.
  Group* GroupOf(int64_t sequence, int64_t* first);
  // Repair packets of a group by the announced layout (XOR: 1), or 0 when the metadata announced
  // none that fits the group.
  int AnnouncedRepairs(const Group& group) const;
  // The first packet of a group known from its repair packets nearest to the sequence number (at
  // or before it, else after it); false when there is none.
  bool NearestRepairGroup(int64_t sequence, int64_t* first) const;
  void Settle(int64_t first, Group& group);
  // Whether a packet comes after its number was handed on or given up on: it goes on at once.
  bool Late(int64_t sequence) const;
  // How far below the stream's first packet its start may lie: a block of the announced
  // interleaving, at least the largest group, at most what is kept behind for repairs.
  int64_t StartReach() const;
  // Starts the stream at the lowest number held within reach of its first packet; returns the
  // numbers held below that, in order.
  std::vector<int64_t> CloseStart();
  void Prune();

  Sink sink_;
  RepairLostSink repairLostSink_;
  std::function<void()> newStreamSink_;
  uint32_t fixedHoldMs_;
  uint32_t holdUntilMetaMs_;
  FarPacketHold farPacket_;
  uint32_t metaHoldMs_ = 0;
  uint32_t nowMs_ = 0;
  // The error correction the metadata announces (kind 0: none or not known yet).
  int metaKind_ = 0, metaData_ = 0, metaRepair_ = 0, metaDepth_ = 0;
  bool started_ = false;
  bool startOpen_ = false;  // nothing handed on yet: numbers below the first packet still place
  bool nextStartOpen_ = true;  // a stream started afresh at far numbers starts where it is told
  uint32_t startMs_ = 0;    // the first packet's arrival
  uint8_t streamId_ = 0;
  int64_t highest_ = 0;
  int64_t next_ = 0;  // the next sequence number to hand on (while the start is open: the first packet's)
  struct Held {
    std::vector<uint8_t> bytes;
    uint32_t arrivedMs = 0;
    bool handedOn = false;
  };
  std::map<int64_t, Held> packets_;  // held, and recently handed on (repairs use them)
  std::map<int64_t, Group> groups_;  // by first sequence number
  std::unique_ptr<FecErasureDecoder> decoder_;
  uint64_t restored_ = 0;
  uint64_t fecFailed_ = 0;
  uint64_t unneededRepairsLost_ = 0;
};
