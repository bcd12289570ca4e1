#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "transport/ZarpQueues.h"

namespace {

constexpr ZarpQueuedTime kZarpQueuesTime{0x11223344, 0x55667788};

int ZarpQueuesAdd(ZarpQueues& queues, int count, int totalWindow = 200, uint8_t fill = 0xAB) {
  uint8_t packet[100];
  std::memset(packet, fill, sizeof packet);
  int last = 0;
  for (int i = 0; i < count; ++i) last = queues.Enqueue(packet, sizeof packet, 499, totalWindow, false, kZarpQueuesTime);
  return last;
}

// Hands out every queued packet to flow `flowId` at `nowMs`.
void ZarpQueuesDispatchAll(ZarpQueues& queues, uint32_t nowMs, int flowId) {
  ZarpQueues::Candidate candidate;
  while (queues.Head(&candidate)) {
    queues.NoteDispatch(candidate, nowMs, flowId);
    queues.RemoveHead(candidate);
  }
}

TEST(ZarpQueuesTest, RefusesAtTheTotalWindowAndAtTheLimits) {
  struct {
    int totalWindow, limit, accepted;
  } const cases[] = {{200, 499, 200}, {5, 499, 10}, {800, 499, 499}, {800, 300, 300}};
  for (const auto& c : cases) {
    ZarpQueues queues;
    uint8_t packet[10] = {};
    int accepted = 0;
    while (queues.Enqueue(packet, sizeof packet, c.limit, c.totalWindow, false, {}) == 10) ++accepted;
    EXPECT_EQ(accepted, c.accepted) << c.totalWindow << " " << c.limit;
    EXPECT_EQ(queues.Enqueue(packet, sizeof packet, c.limit, c.totalWindow, false, {}), -3);
  }
  // The sent queue is held to the window as well.
  ZarpQueues queues;
  ZarpQueuesAdd(queues, 200);
  ZarpQueuesDispatchAll(queues, 0, 1);
  EXPECT_EQ(queues.SentCount(), 200);
  EXPECT_EQ(ZarpQueuesAdd(queues, 1), -3);
  EXPECT_EQ(queues.Enqueue(nullptr, 0, 499, 200, true, {}), -3);
  ZarpQueues other;
  std::vector<uint8_t> big(ZarpQueues::kBufferSize);
  EXPECT_EQ(other.Enqueue(big.data(), static_cast<int>(big.size()), 499, 200, false, {}), -2);
  EXPECT_EQ(other.FreeBuffers(), ZarpQueues::kPoolSize);
}

TEST(ZarpQueuesTest, HeadersCarryTheCounterWhichWrapsAfter54999) {
  ZarpQueues queues;
  for (int i = 0; i < 54999; ++i) queues.TakeSequence();
  ZarpQueuesAdd(queues, 2);
  ZarpQueues::Candidate candidate;
  ASSERT_TRUE(queues.Head(&candidate));
  EXPECT_EQ(ZarpSequence(candidate.buffer), 54999);
  EXPECT_EQ(candidate.buffer[2], 1);
  EXPECT_EQ(candidate.buffer[3], kZarpLongMarker);
  EXPECT_EQ(candidate.length, 113);
  queues.NoteDispatch(candidate, 0, 1);
  queues.RemoveHead(candidate);
  ASSERT_TRUE(queues.Head(&candidate));
  EXPECT_EQ(ZarpSequence(candidate.buffer), 0);
  EXPECT_EQ(queues.QueuedBytes(), 2 * 113);
}

// Unacknowledged packets come back for a re-send in the other form, oldest first send first; the
// loss counts on the flow that first sent each, once per time-out; back in the long form a packet
// carries its original queued time.
TEST(ZarpQueuesTest, ResendsAlternateFormsAndCountLossesOnTheFirstFlow) {
  ZarpQueues queues;
  ZarpQueuesAdd(queues, 1, 200, 0x01);
  ZarpQueuesDispatchAll(queues, 1000, 4);
  ZarpQueuesAdd(queues, 1, 200, 0x02);
  ZarpQueuesDispatchAll(queues, 1100, 6);
  std::vector<int> losses;
  const auto countLoss = [&](int flow) { losses.push_back(flow); };
  EXPECT_EQ(queues.ExpireOverdue(1299, 300, countLoss), 0);
  EXPECT_EQ(queues.ExpireOverdue(1400, 300, countLoss), 2);
  EXPECT_EQ(losses, (std::vector<int>{4, 6}));
  ZarpQueues::Candidate candidate;
  ASSERT_TRUE(queues.Head(&candidate));
  EXPECT_TRUE(candidate.resend);
  EXPECT_EQ(ZarpSequence(candidate.buffer), 0);  // the older first send
  EXPECT_EQ(candidate.buffer[3], kZarpShortMarker);
  EXPECT_EQ(candidate.length, 105);
  // A flow takes 0 again (its first flow stays 4); 1 times out again while still waiting.
  queues.NoteDispatch(candidate, 1500, 9);
  queues.RemoveHead(candidate);
  EXPECT_EQ(queues.ExpireOverdue(1700, 300, countLoss), 0);
  EXPECT_EQ(losses.size(), 2u);
  EXPECT_EQ(queues.ResendCount(), 1);
  EXPECT_EQ(queues.ExpireOverdue(1800, 300, countLoss), 1);
  EXPECT_EQ(losses.back(), 4);
  // The resend queue now holds 1 (re-queued at 1700) and 0 (older first send) ahead of it.
  ASSERT_TRUE(queues.Head(&candidate));
  EXPECT_EQ(ZarpSequence(candidate.buffer), 0);
  EXPECT_EQ(candidate.buffer[3], kZarpLongMarker);
  ASSERT_EQ(candidate.length, 113);
  uint32_t seconds = 0, microseconds = 0;
  std::memcpy(&seconds, candidate.buffer + 5, 4);
  std::memcpy(&microseconds, candidate.buffer + 9, 4);
  EXPECT_EQ(seconds, kZarpQueuesTime.seconds);
  EXPECT_EQ(microseconds, kZarpQueuesTime.microseconds);
  EXPECT_EQ(std::vector<uint8_t>(candidate.buffer + 13, candidate.buffer + 113), std::vector<uint8_t>(100, 0x01));
  // A time-out of 0 still ends.
  EXPECT_GE(queues.ExpireOverdue(5000, 0, countLoss), 0);
}

// The re-sender sleeps until the oldest sent packet is due: the whole time-out while nothing is
// sent, the rest of it after a send, 0 once due; a re-send starts the wait again.
TEST(ZarpQueuesTest, TimeUntilTheNextPacketIsDue) {
  ZarpQueues queues;
  EXPECT_EQ(queues.MsUntilDue(1000, 300), 300u);
  ZarpQueuesAdd(queues, 1);
  ZarpQueuesDispatchAll(queues, 1000, 1);
  ZarpQueuesAdd(queues, 1);
  ZarpQueuesDispatchAll(queues, 1050, 1);
  EXPECT_EQ(queues.MsUntilDue(1000, 300), 300u);
  EXPECT_EQ(queues.MsUntilDue(1120, 300), 180u);
  EXPECT_EQ(queues.MsUntilDue(1300, 300), 0u);
  EXPECT_EQ(queues.MsUntilDue(1400, 300), 0u);
  EXPECT_EQ(queues.ExpireOverdue(1310, 300, [](int) {}), 1);
  EXPECT_EQ(queues.MsUntilDue(1310, 300), 40u);  // the second, sent at 1050
  // Across the wrap of the millisecond clock.
  ZarpQueues wrapped;
  ZarpQueuesAdd(wrapped, 1);
  ZarpQueuesDispatchAll(wrapped, 0xFFFFFFF0u, 1);
  EXPECT_EQ(wrapped.MsUntilDue(0x10u, 300), 268u);
}

// Queues a transport packet (8-byte header) with the given transport sequence number.
void ZarpQueuesAddTransport(ZarpQueues& queues, uint16_t transportSequence) {
  uint8_t packet[20] = {};
  packet[0] = uint8_t(transportSequence);
  packet[1] = uint8_t(transportSequence >> 8);
  ASSERT_EQ(queues.Enqueue(packet, sizeof packet, 499, 200, false, kZarpQueuesTime), int(sizeof packet));
}

// A packet still unacknowledged when the newest queued transport packet lies kGiveUpBehind or
// more numbers ahead of it is given up at its time-out instead of re-sent: freed, gone from
// both queues, counted once, also when it already waited for a re-send, and across the 16-bit wrap.
TEST(ZarpQueuesTest, AReSendTooFarBehindTheNewestIsGivenUp) {
  struct Case {
    uint16_t late;    // the transport number of the packet that is not acknowledged
    int newerBehind;  // how far behind the newest one queued later it then lies
    bool waiting;     // it timed out once before and waits in the resend queue
    bool givenUp;
  };
  const Case cases[] = {{100, ZarpQueues::kGiveUpBehind - 1, false, false},
                        {100, ZarpQueues::kGiveUpBehind, false, true},
                        {60000, ZarpQueues::kGiveUpBehind + 10, false, true},
                        {60000, ZarpQueues::kGiveUpBehind - 1, true, false},
                        {60000, ZarpQueues::kGiveUpBehind, true, true}};
  for (const Case& k : cases) {
    ZarpQueues queues;
    ZarpQueuesAddTransport(queues, k.late);
    ZarpQueuesDispatchAll(queues, 1000, 1);
    if (k.waiting) {
      ASSERT_EQ(queues.ExpireOverdue(1300, 300, [](int) {}), 1);
      ZarpQueuesDispatchAll(queues, 1350, 2);  // re-sent, and lost again
    }
    ZarpQueuesAddTransport(queues, uint16_t(k.late + k.newerBehind / 2));
    ZarpQueuesAddTransport(queues, uint16_t(k.late + k.newerBehind));
    ZarpQueuesDispatchAll(queues, 1600, 1);
    int losses = 0;
    const int queued = queues.ExpireOverdue(1700, 300, [&](int) { ++losses; });
    EXPECT_EQ(queued, k.givenUp ? 0 : 1) << k.late << " " << k.newerBehind;
    EXPECT_EQ(queues.GivenUp(), k.givenUp ? 1 : 0);
    EXPECT_EQ(queues.SentCount(), k.givenUp ? 2 : 3);
    EXPECT_EQ(queues.ResendCount(), k.givenUp ? 0 : 1);
    EXPECT_EQ(queues.FreeBuffers(), ZarpQueues::kPoolSize - queues.SentCount());
    if (k.givenUp) {
      EXPECT_EQ(queues.LastGivenUpSequence(), k.late);
      EXPECT_EQ(queues.LastGivenUpBehind(), k.newerBehind);
      EXPECT_EQ(losses, 0);
    }
    // The newer two are re-sent as ever.
    EXPECT_EQ(queues.ExpireOverdue(1900, 300, [](int) {}), 2);
    queues.Clear();
    EXPECT_EQ(queues.GivenUp(), 0);
  }
}

TEST(ZarpQueuesTest, AcknowledgementFreesThePacketAndAFlowRefusalIsUndone) {
  ZarpQueues queues;
  ZarpQueuesAdd(queues, 3);
  ZarpQueues::Candidate candidate;
  ASSERT_TRUE(queues.Head(&candidate));
  queues.NoteDispatch(candidate, 10, 1);
  queues.UndoDispatch(candidate);  // the flow refused: still new, not sent
  EXPECT_EQ(queues.SentCount(), 0);
  EXPECT_EQ(queues.NewCount(), 3);
  ZarpQueuesDispatchAll(queues, 10, 1);
  EXPECT_EQ(queues.FreeBuffers(), ZarpQueues::kPoolSize - 3);
  EXPECT_TRUE(queues.AckRemove(1, false));  // nothing waits and few are sent: room
  EXPECT_FALSE(queues.AckRemove(1, false));  // twice: nothing
  EXPECT_EQ(queues.FreeBuffers(), ZarpQueues::kPoolSize - 2);
  queues.ExpireOverdue(400, 300, [](int) {});
  EXPECT_EQ(queues.ResendCount(), 2);
  EXPECT_FALSE(queues.AckRemove(0, false));  // 2 still waits for its re-send: no room yet
  EXPECT_EQ(queues.ResendCount(), 1);
  EXPECT_TRUE(queues.AckRemove(2, false));
  EXPECT_TRUE(queues.Empty());
  EXPECT_EQ(queues.FreeBuffers(), ZarpQueues::kPoolSize);
}

TEST(ZarpQueuesTest, ClearReturnsEveryBufferOnce) {
  ZarpQueues queues;
  ZarpQueuesAdd(queues, 5);
  ZarpQueuesDispatchAll(queues, 0, 1);
  ZarpQueuesAdd(queues, 4);
  queues.ExpireOverdue(1000, 300, [](int) {});
  EXPECT_EQ(queues.ResendCount(), 5);
  EXPECT_FALSE(queues.AckRemove(2, true));  // stopping: the buffer stays with the sent queue
  queues.Clear();
  EXPECT_TRUE(queues.Empty());
  EXPECT_EQ(queues.FreeBuffers(), ZarpQueues::kPoolSize);
}

// A packet of `bytes` whose send-layer time stamp (offset 4) is `stamp`.
std::vector<uint8_t> ZarpQueuesStamped(uint32_t stamp, int bytes = 20) {
  std::vector<uint8_t> packet(static_cast<size_t>(bytes), 0);
  std::memcpy(packet.data() + 4, &stamp, 4);
  return packet;
}

TEST(ZarpQueuesTest, PayloadBytesAndTimeRangeCountEachQueueByItsForm) {
  ZarpQueues queues;
  uint32_t oldest = 7, newest = 7;
  EXPECT_FALSE(queues.QueuedTimeRange(&oldest, &newest));
  EXPECT_EQ(oldest, 7u);
  // Stamps across the 32-bit wrap: 0xFFFFFFF0 is older than 5.
  for (uint32_t stamp : {5u, 0xFFFFFFF0u, 100u}) {
    const std::vector<uint8_t> packet = ZarpQueuesStamped(stamp);
    ASSERT_EQ(queues.Enqueue(packet.data(), 20, 499, 200, false, {}), 20);
  }
  ZarpQueues::Candidate candidate;
  ASSERT_TRUE(queues.Head(&candidate));
  queues.NoteDispatch(candidate, 0, 1);
  queues.RemoveHead(candidate);  // stamp 5 sent, the others new
  EXPECT_EQ(queues.NewPayloadBytes(), 40);
  EXPECT_EQ(queues.SentPayloadBytes(), 20);
  EXPECT_EQ(queues.ResendPayloadBytes(), 0);
  ASSERT_TRUE(queues.QueuedTimeRange(&oldest, &newest));
  EXPECT_EQ(oldest, 0xFFFFFFF0u);
  EXPECT_EQ(newest, 100u);
  // Re-sent in the short form: 20 payload bytes still, its stamp read behind the short header.
  queues.ExpireOverdue(1000, 300, [](int) {});
  EXPECT_EQ(queues.ResendPayloadBytes(), 20);
  EXPECT_EQ(queues.SentPayloadBytes(), 20);
  EXPECT_EQ(queues.QueuedBytes(), 2 * 33 + 2 * 25);
  ZarpQueuesDispatchAll(queues, 1000, 1);
  ASSERT_TRUE(queues.QueuedTimeRange(&oldest, &newest));
  EXPECT_EQ(oldest, 0xFFFFFFF0u);
  EXPECT_EQ(newest, 100u);
}

TEST(ZarpQueuesTest, RequeueBySequenceKeepsTheAgeAndIgnoresUnknownNumbers) {
  ZarpQueues queues;
  ZarpQueuesAdd(queues, 1);
  ZarpQueuesDispatchAll(queues, 1000, 3);
  ZarpQueuesAdd(queues, 1);
  ZarpQueuesDispatchAll(queues, 1200, 3);
  EXPECT_FALSE(queues.Requeue(9, 113, 1300));                       // not sent
  EXPECT_FALSE(queues.Requeue(1, ZarpQueues::kBufferSize + 1, 1300));  // does not fit
  EXPECT_TRUE(queues.Requeue(1, 113, 1300));
  EXPECT_TRUE(queues.Requeue(0, 113, 1300));
  EXPECT_TRUE(queues.Requeue(0, 113, 1310));  // again: still one entry
  EXPECT_EQ(queues.ResendCount(), 2);
  EXPECT_EQ(queues.SentCount(), 2);
  ZarpQueues::Candidate candidate;
  ASSERT_TRUE(queues.Head(&candidate));
  EXPECT_EQ(ZarpSequence(candidate.buffer), 0);  // first sent earlier: first again
  EXPECT_EQ(candidate.buffer[3], kZarpLongMarker);  // no form switch, no loss
  // Its last send time moved: no time-out before 1310 + 300.
  EXPECT_EQ(queues.ExpireOverdue(1609, 300, [](int) { ADD_FAILURE() << "no loss yet"; }), 0);
}

}  // namespace
