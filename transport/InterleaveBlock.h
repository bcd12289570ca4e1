// How the send thread interleaves error-correction groups: a block of whole groups goes out member
// by member (member 0 of every group, then member 1, ...), so that a burst loss on the wire hits
// many groups lightly. Every packet of a block waits until the block is written, so the block is
// bounded by the stream's buffer: as many groups as the depth asks, but no more than the link
// carries in three quarters of the buffer time at the target rate, which leaves the decoder (whose
// hold for a gap is the buffer time at least) a quarter of it for the network. A block of one
// group is sent in queue order: interleaving it would change nothing.
#pragma once

#include <cstdint>

struct InterleaveBlock {
  int depth = 0;      // the groups the settings ask for ("ShuffleMaxIndex")
  int groups = 0;     // the groups of a block; 0: queue order
  int groupSize = 0;  // data + repair packets
  // A block still not written this long after its first packet goes out as it is.
  uint32_t fillLimitMs = 0;
  // The time a whole block takes on the link at the target rate: the latency interleaving adds.
  uint32_t blockMs = 0;
  // The time one group takes on the link at the target rate; 0 without a group or a rate.
  uint32_t groupMs = 0;
  bool Interleaved() const { return groups > 1; }
  int Packets() const { return groups * groupSize; }
  // The block holds fewer groups than the depth asks for.
  bool Shortened() const { return depth > 1 && groups < depth; }
};

// The time bytes on the wire take on the link at targetKbps; 0 without a rate.
uint32_t BytesOnLinkMs(int64_t bytes, int targetKbps);
// The time packets of wirePacketBytes each take on the link at targetKbps; 0 without a rate.
uint32_t PacketsOnLinkMs(int64_t packets, int wirePacketBytes, int targetKbps);

// wirePacketBytes: the largest packet on the wire (transport payload and overhead). Queue order
// without error correction (groupSize 0), a depth below 2, or no buffer time or rate to bound
// the block by.
InterleaveBlock PlanInterleaveBlock(int depth, int groupSize, int wirePacketBytes, int targetKbps,
                                    double bufferSeconds, int maxPackets);
