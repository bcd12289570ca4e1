#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "transport/SendOrder.h"

namespace {

constexpr uint32_t kFillLimitMs = 100;

class SendOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(table_.Allocate()); }
  void Fill(int from, int to) {
    for (int slot = from; slot < to; ++slot) table_.SetLength(slot % NetSendTable::kSlotCount, 9);
  }
  // Takes candidates out as the send thread does, until none is ready.
  std::vector<int> Drain(int groups, int groupSize, bool flush = false) {
    std::vector<int> order;
    for (;;) {
      const int slot = order_.NextInterleaved(table_, groups, groupSize, nowMs_, kFillLimitMs, flush);
      if (slot < 0) return order;
      order.push_back(slot);
      table_.SetLength(slot, 0);
    }
  }

  NetSendTable table_;
  SendOrder order_;
  uint32_t nowMs_ = 1000;
};

TEST_F(SendOrderTest, InterleavesMemberByMemberAcrossTheGroupsOfABlock) {
  Fill(0, 12);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{0, 3, 1, 4, 2, 5, 6, 9, 7, 10, 8, 11}));
  EXPECT_EQ(order_.ReadBase(), 12);
}

TEST_F(SendOrderTest, SequentialTakesTheOldestAndWrapsAtTheTableEnd) {
  EXPECT_EQ(order_.NextInOrder(table_), -1);
  table_.SetLength(NetSendTable::kSlotCount - 1, 9);
  table_.SetLength(2, 9);
  EXPECT_EQ(order_.NextInOrder(table_), 2);
  table_.SetLength(2, 0);
  EXPECT_EQ(order_.NextInOrder(table_), NetSendTable::kSlotCount - 1);
  table_.SetLength(NetSendTable::kSlotCount - 1, 0);
  table_.SetLength(0, 9);
  EXPECT_EQ(order_.NextInOrder(table_), 0);
}

// A block goes out only once written: a member taken early would leave the block's order.
TEST_F(SendOrderTest, BlockBeingWrittenGivesNoCandidateWithinItsFillLimit) {
  Fill(0, 5);
  EXPECT_EQ(Drain(2, 3), std::vector<int>{});
  nowMs_ += kFillLimitMs - 1;
  EXPECT_EQ(Drain(2, 3), std::vector<int>{});
  Fill(5, 6);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{0, 3, 1, 4, 2, 5}));
}

// A block that the stream does not fill within the fill limit (or that the caller flushes) goes
// out as it is, in the block's order of what is there; the slots written later are the next
// block, which ends with a group, so that the blocks after it keep to the groups.
TEST_F(SendOrderTest, BlockNotWrittenInTimeGoesOutAsItIsAndTheNextRealigns) {
  Fill(0, 5);
  EXPECT_EQ(Drain(2, 3), std::vector<int>{});
  nowMs_ += kFillLimitMs;
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{0, 3, 1, 4, 2}));
  Fill(5, 18);
  // Slot 5, the last of the second group, and the third group; then a whole block, 9 to 14.
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{6, 7, 5, 8, 9, 12, 10, 13, 11, 14}));
  nowMs_ += kFillLimitMs;
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{15, 16, 17}));
}

TEST_F(SendOrderTest, FlushSendsWhatIsWrittenAtOnce) {
  Fill(0, 4);
  EXPECT_EQ(Drain(2, 3, true), (std::vector<int>{0, 3, 1, 2}));
  EXPECT_EQ(Drain(2, 3, true), std::vector<int>{});
}

// Whatever the stream writes, in whatever pieces, every packet goes out exactly once, across the
// end of the table as well.
TEST_F(SendOrderTest, NothingQueuedIsSkippedAcrossShortBlocksAndTheTableEnd) {
  std::vector<int> sent;
  long written = 0;
  auto writeThenTake = [&](int piece, bool flush) {
    Fill(int(written), int(written + piece));
    written += piece;
    nowMs_ += kFillLimitMs;
    for (int slot; (slot = order_.NextInterleaved(table_, 3, 10, nowMs_, kFillLimitMs, flush)) >= 0;) {
      sent.push_back(slot);
      table_.SetLength(slot, 0);
    }
  };
  while (written < NetSendTable::kSlotCount - 100) writeThenTake(30, false);
  sent.clear();
  const long first = written;
  for (int piece : {1, 7, 30, 2, 45, 11, 60, 29, 3}) writeThenTake(piece, false);
  writeThenTake(0, true);
  std::vector<int> expected;
  for (long i = first; i < written; ++i) expected.push_back(int(i % NetSendTable::kSlotCount));
  std::sort(sent.begin(), sent.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(sent, expected);
}

TEST_F(SendOrderTest, RetriedCandidateComesFirstWhileItIsOccupied) {
  Fill(0, 6);
  EXPECT_EQ(order_.NextInterleaved(table_, 2, 3, nowMs_, kFillLimitMs, false), 0);
  order_.Retry(0);
  EXPECT_EQ(order_.NextInterleaved(table_, 2, 3, nowMs_, kFillLimitMs, false), 0);
  table_.SetLength(0, 0);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{3, 1, 4, 2, 5}));
  order_.Retry(4);  // already sent: forgotten
  Fill(6, 12);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{6, 9, 7, 10, 8, 11}));
}

}  // namespace
