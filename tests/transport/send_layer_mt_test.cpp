// The send layer under concurrent producers, status readers, record-file switches and closes.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "LoopbackDecoders.h"
#include "TransportTestSupport.h"
#include "common/Eventually.h"
#include "common/PrivateNetwork.h"
#include "framework/xml/Profile.h"
#include "common/TempDir.h"
#include "transport/PacketStreams.h"

namespace {

constexpr int kProducers = 4;

class SendLayerMt : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    // Comes after the base SetUp, so that a clock set there isn't in force while these tests run
    // real threads and sleeps.
    NET_SetClock(nullptr);
  }
};

// Payload: producer number, then a 32-bit count of that producer's packets.
std::vector<uint8_t> Numbered(int producer, uint32_t count) {
  // Lengths run from 5 to 54 bytes, so neighbouring packets usually differ in size and mixed-up
  // lengths would be noticed.
  std::vector<uint8_t> payload(5 + count % 50);
  payload[0] = uint8_t(producer);
  PutLe32(payload.data() + 1, count);
  return payload;
}

TEST_F(SendLayerMt, EveryPacketOfEveryProducerLeavesOnceInSequenceOrder) {
  constexpr uint32_t kEach = 1500;
  Open();
  std::atomic<bool> done{false};
  // Calls the status functions without a pause for as long as packets are queued and sent. The
  // results are ignored, since only running alongside the producers matters.
  std::thread reader([&] {
    char text[256];
    while (!done.load()) {
      BytesInSendBuffer();
      SendBufferDelay();
      GetSendBitrate();
      FlowStatsText(LinkStats(0), text, sizeof(text));
      GetTransportStatus(text, sizeof(text));
    }
  });
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([producer] {
      for (uint32_t count = 0; count < kEach; count += 2) {
        const std::vector<uint8_t> first = Numbered(producer, count);
        const std::vector<uint8_t> second = Numbered(producer, count + 1);
        // Each round queues two packets, in turn as one group and as two single calls, so both
        // ways into the queue compete with each other.
        if (count % 4 == 0) {
          const uint8_t* packets[] = {first.data(), second.data()};
          const int lengths[] = {int(first.size()), int(second.size())};
          ASSERT_EQ(SendGroup(packets, lengths, 2, 0x40, count), 2);
        } else {
          ASSERT_EQ(SendPack(first.data(), int(first.size()), 0x41, count), 1);
          ASSERT_EQ(SendPack(second.data(), int(second.size()), 0x41, count), 1);
        }
      }
    });
  }
  for (std::thread& producer : producers) producer.join();
  ASSERT_TRUE(transport_.WaitForCount(kProducers * kEach));
  // Set only after the last packet has gone out, so the reader overlaps the whole of the sending.
  done = true;
  reader.join();

  const auto packets = transport_.Packets();
  ASSERT_EQ(packets.size(), size_t(kProducers * kEach));
  std::vector<uint32_t> next(kProducers, 0);
  for (size_t i = 0; i < packets.size(); ++i) {
    if (i > 0) {
      // The cast lets the number wrap from 65535 to 0, since the sequence has just 16 bits.
      ASSERT_EQ(HeaderOf(packets[i]).sequence, uint16_t(HeaderOf(packets[i - 1]).sequence + 1));
    }
    const int producer = packets[i][8];
    ASSERT_LT(producer, kProducers);
    // Byte 8 is the first behind the header, and the count follows at 9. Producers may interleave
    // freely, but the counts of each one must run 0, 1, 2 and so on, which rules out loss, repeats
    // and swaps.
    ASSERT_EQ(GetLe32(packets[i].data() + 9), next[size_t(producer)]++);
  }
}

// Close holds the layer lock while the thread finishes a slow send; producers that keep queueing
// meanwhile get 0 once it is closed, and nothing they or the thread touch has been freed.
TEST_F(SendLayerMt, CloseWhileProducersQueueAndTheTransportIsSlow) {
  // At 300 microseconds or more per packet, the producers easily keep the queue filled, so the
  // close meets a send in progress.
  transport_.accept = [](const uint8_t*, int) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    return true;
  };
  Open();
  std::atomic<bool> stop{false};
  std::atomic<int> refusedAfterClose{0};
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([&, producer] {
      for (uint32_t count = 0; !stop.load(); ++count) {
        const std::vector<uint8_t> payload = Numbered(producer, count);
        // Read before the call on purpose. A 0 from a send that began while the layer was open may
        // only mean that the close got in between, so it isn't counted.
        const bool wasOpen = NET_LayerIsOpen();
        if (SendPack(payload.data(), int(payload.size()), 0x41, count) == 0 && !wasOpen) refusedAfterClose.fetch_add(1);
      }
    });
  }
  ASSERT_TRUE(transport_.WaitForCount(50));
  EXPECT_EQ(NET_LayerClose(), 1);
  EXPECT_EQ(NET_IsSendActive(), 0);
  ASSERT_TRUE(Eventually([&] { return refusedAfterClose.load() > 100; }));
  // Taken while the producers are still trying. The same count after they have ended shows that
  // nothing was sent once the layer was closed.
  const size_t sentAtClose = transport_.Count();
  stop = true;
  for (std::thread& producer : producers) producer.join();
  EXPECT_EQ(transport_.Count(), sentAtClose);
  EXPECT_EQ(PacketsInSendBuffer(), 0);

  // Opening again must give a working layer, with nothing left over from the close.
  transport_.accept = nullptr;
  Open();
  const std::vector<uint8_t> payload = Numbered(0, 0);
  ASSERT_EQ(SendPack(payload.data(), int(payload.size()), 0x41, 0), 1);
  ASSERT_TRUE(transport_.WaitForCount(sentAtClose + 1));
}

// Each record file holds whole records only, however the switch falls between packets.
TEST_F(SendLayerMt, RecordFilesSwitchedUnderQueueingHoldWholeRecords) {
  TempDir dir;
  Open();
  std::atomic<bool> stop{false};
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([&, producer] {
      for (uint32_t count = 0; !stop.load(); ++count) {
        const std::vector<uint8_t> payload = Numbered(producer, count);
        SendPack(payload.data(), int(payload.size()), 0x41, count);
        // Gives the other threads a turn now and then, since these producers never wait for the
        // queue to drain.
        if (count % 64 == 0) std::this_thread::yield();
      }
    });
  }
  std::vector<std::string> names;
  for (int file = 0; file < 20; ++file) {
    names.push_back(dir.File("record" + std::to_string(file)));
    FILE* handle = fopen(names.back().c_str(), "wb");
    SetRecordFile(handle);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The file must be taken away from the layer before fclose, or the send thread could still
    // write to a closed handle.
    SetRecordFile(nullptr);
    fclose(handle);
  }
  stop = true;
  for (std::thread& producer : producers) producer.join();
  for (const std::string& name : names) {
    const std::string bytes = ReadWholeFile(name);
    size_t offset = 0;
    const uint8_t* packet = nullptr;
    size_t length = 0;
    RecordStatus status;
    // Reads to the first result that isn't a record. A record cut by the switch would end the loop
    // as truncated or broken instead of at the end of the file.
    while ((status = ReadRecord(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &offset, &packet,
                                &length)) == RecordStatus::kRecord) {
    }
    EXPECT_EQ(status, RecordStatus::kEnd) << name;
  }
}

// A decoder that accepts and never reads blocks the send thread inside a TCP send; closing the
// layer shuts the socket down under it, and that failure asks for no rebuild.
TEST_F(SendLayerMt, CloseEndsASendBlockedOnADecoderThatDoesNotRead) {
  SKIP_WITHOUT_PRIVATE_NETWORK();
  // Takes out the fake transport so that packets go through a real TCP socket, because only that
  // can block.
  NET_SetPlainTransport(nullptr);
  g_ProfSect.SetInt("TCP", 1);
  TcpDecoder decoder(5001);
  TransportTarget target{};
  snprintf(target.decoder1, sizeof(target.decoder1), "127.0.0.1");
  target.port1 = 5001;
  ASSERT_TRUE(NET_LayerOpen(&target));
  ASSERT_TRUE(decoder.Accept());
  std::vector<uint8_t> payload(size_t(GetMaxPayload()), 1);
  // Far more data than the decoder's unread connection is expected to take up, so the send thread
  // gets stuck while the queue still accepts packets.
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(SendPack(payload.data(), int(payload.size()), 0x50, 1), 1);
  ASSERT_TRUE(Eventually([] { return NetSendStateCode() == 21; }));  // in the send callback
  // The same state code also shows briefly during a normal send. Over 1000 packets still waiting
  // after this pause tell a blocked send from a passing one.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_GT(PacketsInSendBuffer(), 1000);
  // The close has to return although the decoder never reads a byte. Waiting for the send to
  // finish by itself would hang here.
  EXPECT_EQ(NET_LayerClose(), 1);
  EXPECT_EQ(application_.restarts.load(), 0);
}

}  // namespace
