#include <gtest/gtest.h>

#include <vector>

#include "transport/SendOrder.h"

namespace {

class SendOrderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(table_.Allocate()); }
  void Fill(int from, int to) {
    for (int slot = from; slot < to; ++slot) table_.SetLength(slot, 9);
  }
  // Takes candidates out as the send thread does, until none is ready.
  std::vector<int> Drain(int depth, int groupSize) {
    std::vector<int> order;
    for (;;) {
      const int slot = order_.NextInterleaved(table_, depth, groupSize, [] { return false; });
      if (slot < 0) return order;
      order.push_back(slot);
      table_.SetLength(slot, 0);
    }
  }

  NetSendTable table_;
  SendOrder order_;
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

// A member not written yet is waited for; the block then goes on in its order, skipping nobody.
TEST_F(SendOrderTest, EmptyCandidateIsWaitedForWithoutSkippingMembers) {
  Fill(0, 5);
  std::vector<int> order;
  int waits = 0;
  for (int i = 0; i < 6; ++i) {
    const int slot = order_.NextInterleaved(table_, 2, 3, [&] {
      if (++waits == 3) table_.SetLength(5, 9);
      return true;
    });
    order.push_back(slot);
    table_.SetLength(slot, 0);
  }
  EXPECT_EQ(order, (std::vector<int>{0, 3, 1, 4, 2, 5}));
  EXPECT_EQ(waits, 3);
}

TEST_F(SendOrderTest, GivingUpTheWaitKeepsTheCandidateForTheNextCall) {
  Fill(0, 1);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{0}));
  table_.SetLength(3, 9);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{3}));
}

TEST_F(SendOrderTest, RetriedCandidateComesFirstWhileItIsOccupied) {
  Fill(0, 6);
  EXPECT_EQ(order_.NextInterleaved(table_, 2, 3, [] { return false; }), 0);
  order_.Retry(0);
  EXPECT_EQ(order_.NextInterleaved(table_, 2, 3, [] { return false; }), 0);
  table_.SetLength(0, 0);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{3, 1, 4, 2, 5}));
  order_.Retry(4);  // already sent: forgotten
  Fill(6, 7);
  EXPECT_EQ(Drain(2, 3), (std::vector<int>{6}));
}

}  // namespace
