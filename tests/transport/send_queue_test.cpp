/*
 * Drives a SendQueue by hand, with no send thread: each case opens the queue, puts packets in as
 * the stream would, and takes them out itself where the consumer's side matters. Results are read
 * back from the table's slots, the packet and byte counters, the log, the record file or the wake
 * event. An opening starts writing at slot 0, and slots are then filled in turn, which is why the
 * cases can name slots by number.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "common/LogCapture.h"
#include "framework/system/SystemSync.h"
#include "common/TempDir.h"
#include "transport/PacketStreams.h"
#include "transport/SendQueue.h"

namespace {

const uint8_t kPayload[] = {'a', 'b', 'c'};

// Copies as many bytes as the table records for the slot, header included, so a slot already taken
// out gives an empty vector.
std::vector<uint8_t> SlotPacket(SendQueue& queue, int index) {
  const uint8_t* packet = queue.Table().Slot(index).packet;
  return std::vector<uint8_t>(packet, packet + queue.Table().Length(index));
}

TEST(SendQueue, WritesHeaderAndPayloadIntoTheSlotAndCountsThem) {
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  queue.SetStreamId(0x5A);
  ASSERT_TRUE(queue.Put(kPayload, 3, 0x50, 0x01020304));
  // Eight header bytes come first: the sequence in two, stream id, type, then the time stamp low
  // byte first, so 0x01020304 reads 4, 3, 2, 1. With three payload bytes the slot counts 11.
  EXPECT_EQ(SlotPacket(queue, 0), (std::vector<uint8_t>{0, 0, 0x5A, 0x50, 4, 3, 2, 1, 'a', 'b', 'c'}));
  EXPECT_EQ(queue.Table().Slot(0).timeStamp, 0x01020304u);
  EXPECT_EQ(queue.Table().Slot(0).sequence, 0);
  EXPECT_EQ(queue.QueuedPackets(), 1);
  EXPECT_EQ(queue.BytesInBuffer(), 11);
  queue.TakeOut(0);
  EXPECT_EQ(queue.QueuedPackets(), 0);
  EXPECT_EQ(queue.BytesInBuffer(), 0);
  EXPECT_EQ(queue.Table().Length(0), 0);
}

TEST(SendQueue, SequenceWrapsFrom65535To0AndCarriesOnAcrossOpenings) {
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  std::vector<uint16_t> seen;
  for (int i = 0; i < 65537; ++i) {
    const int slot = i % NetSendTable::kSlotCount;
    ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 1));
    seen.push_back(queue.Table().Slot(slot).sequence);
    // Freeing the slot at once keeps the queue from filling, so the loop can run round the table
    // more than once.
    queue.TakeOut(slot);
  }
  EXPECT_EQ(seen[65534], 65534);
  EXPECT_EQ(seen[65535], 65535);
  EXPECT_EQ(seen[65536], 0);
  queue.Close();
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 1));
  // The 65537 packets before used 0 to 65535 and then 0 again, so the next number is 1, although
  // the new opening writes to slot 0.
  EXPECT_EQ(queue.Table().Slot(0).sequence, 1);
}

// The queue holds at most 32767 packets, and the writer never writes a slot the send thread
// still owns, which can happen when the thread takes packets out of order (interleaving).
TEST(SendQueue, FullQueueAndOccupiedSlotAreBufferOverflows) {
  LogCapture log;
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  for (int i = 0; i < SendQueue::kPacketLimit; ++i) ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 1)) << i;
  EXPECT_FALSE(queue.Put(kPayload, 1, 0x50, 1));
  EXPECT_EQ(log.Count("5 NETW: Buffer overflow!"), 1);

  // Frees room in the count only: the writer goes on to the next slot in turn and does not fill
  // the gap at 5.
  queue.TakeOut(5);
  EXPECT_TRUE(queue.Put(kPayload, 1, 0x50, 1));  // slot 32767, never used
  queue.TakeOut(7);
  EXPECT_EQ(queue.QueuedPackets(), SendQueue::kPacketLimit - 1);
  // The count is one below the limit here, so this refusal comes from the occupied slot alone.
  // Sequence 0 still in that slot shows that the refused packet left its header untouched.
  EXPECT_FALSE(queue.Put(kPayload, 1, 0x50, 1));  // slot 0 is still the thread's
  EXPECT_EQ(log.Count("5 NETW: Buffer overflow!"), 2);
  EXPECT_EQ(queue.Table().Slot(0).sequence, 0);
}

TEST(SendQueue, RefusesWithoutLogTypeZeroPayloadsAboveTheLimitAndAClosedQueue) {
  LogCapture log;
  SendQueue queue;
  EXPECT_FALSE(queue.Put(kPayload, 1, 0x50, 1));
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  std::vector<uint8_t> big(101, 1);
  // The limit given to Open is inclusive and counts payload without header: 100 fits, 101 does
  // not.
  EXPECT_TRUE(queue.Put(big.data(), 100, 0x50, 1));
  EXPECT_FALSE(queue.Put(big.data(), 101, 0x50, 1));
  EXPECT_FALSE(queue.Put(big.data(), 1, 0, 1));
  EXPECT_FALSE(queue.Put(big.data(), -1, 0x50, 1));
  EXPECT_EQ(queue.QueuedPackets(), 1);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(SendQueue, RecordFileGetsEveryQueuedPacketAsAMarkedRecord) {
  TempDir dir;
  FILE* file = fopen(dir.File("record").c_str(), "wb");
  ASSERT_NE(file, nullptr);
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  queue.SetRecordFile(file);
  ASSERT_TRUE(queue.Put(kPayload, 3, 0x50, 9));
  // An empty payload is valid and makes a packet of the header alone, 8 bytes.
  ASSERT_TRUE(queue.Put(kPayload, 0, 250, 10));
  queue.SetRecordFile(nullptr);
  fclose(file);
  const std::string bytes = ReadWholeFile(dir.File("record"));
  // Each record is the mark 0xB6, the packet length in four bytes, low byte first, then the packet
  // as it stands in the slot: 11 is 8 + 3.
  const std::vector<uint8_t> expected = {0xB6, 11, 0, 0, 0, 0, 0, 0, 0x50, 9, 0, 0, 0, 'a', 'b', 'c',
                                         0xB6, 8,  0, 0, 0, 1, 0, 0, 250,  10, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
}

TEST(SendQueue, FailedRecordWriteIsLoggedOnceAndTheFileTakesNoMore) {
  LogCapture log;
  FILE* full = fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Unbuffered, so that the device's error shows at the write itself; with a buffer, these few
  // bytes would fail only at a later flush.
  setvbuf(full, nullptr, _IONBF, 0);
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  queue.SetRecordFile(full);
  // A failed record costs the stream nothing: the packets are still queued.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(queue.Put(kPayload, 3, 0x50, 1));
  EXPECT_EQ(queue.QueuedPackets(), 3);
  EXPECT_EQ(log.Starting("5 NETW: Record file write failed").size(), 1u);

  TempDir dir;
  FILE* next = fopen(dir.File("next").c_str(), "wb");
  // Setting another file starts recording afresh after the failure.
  queue.SetRecordFile(next);
  EXPECT_TRUE(queue.Put(kPayload, 3, 0x50, 1));
  queue.SetRecordFile(nullptr);
  fclose(next);
  fclose(full);
  EXPECT_EQ(ReadWholeFile(dir.File("next")).size(), size_t(kRecordHeadSize + 11));
}

// The thread waits for the event only below the threshold: it is set when the count gets there.
TEST(SendQueue, WakeEventIsSetWhenTheCountReachesTheThreshold) {
  // Auto-reset and initially unset: a successful wait consumes the signal, so each later wait
  // tests for a new one.
  HANDLE wake = CreateEvent(nullptr, 0, 0, nullptr);
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 3, wake));
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 1));
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 1));
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);
  // The fourth packet takes the count past the threshold of 3, which does not set the event again.
  ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 1));
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_TIMEOUT);
  queue.Close();
  CloseHandle(wake);
}

// A slice's packets are counted when its batch closes; the thread may already have taken some.
TEST(SendQueue, BatchCountsItsPacketsWhenItCloses) {
  HANDLE wake = CreateEvent(nullptr, 0, 0, nullptr);
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, wake));
  {
    SendQueue::Batch slice(queue);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(queue.Put(kPayload, 3, 0x50, 1));
    EXPECT_EQ(queue.QueuedPackets(), 0);
    EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_TIMEOUT);
    // Taking out subtracts at once while the batch has not yet added its packets, so both counters
    // dip below zero; they have to be signed.
    queue.TakeOut(0);
    EXPECT_EQ(queue.QueuedPackets(), -1);
    EXPECT_EQ(queue.BytesInBuffer(), -11);
  }
  EXPECT_EQ(queue.QueuedPackets(), 2);
  EXPECT_EQ(queue.BytesInBuffer(), 22);
  // The count goes from -1 straight to 2, passing the threshold of 1 without stopping on it, and
  // the event must still be set.
  EXPECT_EQ(WaitForSingleObject(wake, 0), WAIT_OBJECT_0);
  queue.Close();
  CloseHandle(wake);
}

TEST(SendQueue, BufferDelayIsNewestMinusHeadAcrossTheStampWrap) {
  SendQueue queue;
  ASSERT_TRUE(queue.Open(100, 1, nullptr));
  queue.StartTimeStamps(0xFFFFFF00u);
  ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 0xFFFFFF00u));
  ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 0x100));
  ASSERT_TRUE(queue.Put(kPayload, 1, 0x50, 0x80));  // older: the newest stays
  EXPECT_EQ(queue.NewestTimeStamp(), 0x100u);
  // The difference is taken modulo 2^32: 0x100 - 0xFFFFFF00 = 0x200, or 512 ms.
  EXPECT_EQ(queue.RefreshBufferDelay(), 0x200u);
  queue.TakeOut(0);
  // The head moves to the second packet, whose stamp 0x100 is also the newest, so no delay
  // remains.
  queue.RaiseHead(1);
  EXPECT_EQ(queue.RefreshBufferDelay(), 0u);
}

}  // namespace
