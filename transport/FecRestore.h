// The receiving side of the erasure code: the packets of one group that arrived (data packets by
// their index in the group, repair packets by their row) go in as entries; the restore solves for
// the missing data packets, lengths included. Nothing read from the wire is trusted: entries that
// do not fit are refused, and a set of entries that cannot be solved gives 0, never a crash.
//
// The code is not MDS beyond two repair rows: rows 0..m-1 rebuild any m missing packets, other
// row sets can be singular, and the restore then logs and returns 0.
#pragma once

#include <cstdint>
#include <memory>

class FecErasureDecoder {
 public:
  FecErasureDecoder();
  ~FecErasureDecoder();
  FecErasureDecoder(const FecErasureDecoder&) = delete;
  FecErasureDecoder& operator=(const FecErasureDecoder&) = delete;

  // Forgets every entry (the start of a group).
  void Clear();
  // A received data packet (a whole transport packet) with its index in the group; false, storing
  // nothing, for an index above 255, a length above 4094 or below 0, or a full table.
  bool AddReceived(const uint8_t* data, int length, int index);
  // A received erasure repair packet (its payload: the 6-byte head and the row); 1 when the
  // entries now reach the group's data count, 0 otherwise and when it is refused: a length below
  // 6, a slot length other than length - 6 or above 4096, a data count of 0, or a full table.
  int AddRepair(const uint8_t* packet, int length);
  int Entries() const;
  // Rebuilds the missing data packets of a group of k data packets from the first k entries; the
  // number rebuilt, 0 on error (too few entries, bad indices, a singular set of rows; logged to
  // the standard error stream).
  int Restore(int k);
  // Copies the restored (or received) data packet at a position into buffer (room for 4094
  // bytes) and returns its length; a length outside 1..4094, or nothing restored there, logs
  // "FEC_E_RestoreGet error, len=%d" and gives 0.
  int RestoreGet(uint8_t* buffer, int position);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The module's one decoder, for callers on one thread.
void FecRestoreClear();
void FecAddReceivedPacket(const uint8_t* data, int length, int index);
int FecAddRepairPacket(const uint8_t* packet, int length);
int FecRestore(int k);
int FEC_E_RestoreGet(uint8_t* buffer, int position);
