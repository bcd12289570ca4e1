/*
 * Builds metadata bodies with BuildMetaPacket from a fake application, profile keys and global
 * switches, then checks the raw bytes. The head is compared by offset, while the rest is split
 * into tag, length and value records by MetaTestParse. The fixture turns metadata on before each
 * test and resets the switches and derived figures after it, because these live outside the test
 * object. One test sweeps small capacities to pin down the size limit, and the last one checks the
 * buffer behind StoreMetaPacket instead of the builder.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TransportTestSupport.h"
#include "common/LogCapture.h"
#include "framework/xml/Profile.h"

namespace {

// The records of a body: tag -> value (the last of a tag), and the tags in order with offsets.
struct MetaTestRecords {
  std::map<uint8_t, std::vector<uint8_t>> values;
  std::vector<std::pair<uint8_t, size_t>> order;  // tag, offset of its tag byte
  // True only if the zero tag is the very last byte of the body. A zero tag with bytes behind it
  // ends the walk but leaves this false, and so does a body that runs out without one.
  bool terminated = false;
};

MetaTestRecords MetaTestParse(const uint8_t* body, int length) {
  MetaTestRecords records;
  // Records start behind a 13-byte fixed head. Each takes 2 + length bytes, so a 3-byte value at
  // 13 puts the next tag at 18.
  size_t at = 13;
  while (at < size_t(length)) {
    if (body[at] == 0) {
      records.terminated = at + 1 == size_t(length);
      break;
    }
    // The first test guards the read of the length byte, the second the value itself. A cut record
    // stops the walk with terminated still false, so callers that check the flag notice it.
    if (at + 2 > size_t(length) || at + 2 + body[at + 1] > size_t(length)) break;
    records.order.emplace_back(body[at], at);
    records.values[body[at]] = std::vector<uint8_t>(body + at + 2, body + at + 2 + body[at + 1]);
    at += 2 + body[at + 1];
  }
  return records;
}

class MetaPacket : public SendLayerTest {
 protected:
  void SetUp() override {
    SendLayerTest::SetUp();
    // Set after the base SetUp so that these values hold. GPS starts off because one test checks
    // its record both without and with the switch.
    g_TransmitMetadata = 1;
    g_TransmitMetadataGps = 0;
  }
  void TearDown() override {
    // These globals would carry over into the next test. The derived jitter figures need their own
    // reset because they only ever grow while a layer stays open.
    g_UseZarp = 0;
    g_BandwidthTestRunning = 0;
    SetMetaZarpFigures(0, 0, 0);
    ResetMetaDerivedValues();
    SendLayerTest::TearDown();
  }
  std::vector<uint8_t> Build(int capacity = 1400) {
    // The 0xEE fill makes a byte that the builder skipped differ from a written zero. The vector
    // is then cut to the returned length, with a negative result counted as empty.
    std::vector<uint8_t> body(size_t(capacity), 0xEE);
    const int length = BuildMetaPacket(body.data(), capacity);
    body.resize(size_t(std::max(length, 0)));
    return body;
  }
  // Gives input and stream the same size and rate, so a test doesn't depend on which of the two a
  // record is taken from.
  void Picture(uint32_t width, uint32_t height) {
    NetCaptureFacts facts;
    facts.stream.width = facts.input.width = width;
    facts.stream.height = facts.input.height = height;
    facts.stream.rate = facts.input.rate = 25000;
    application_.SetFacts(facts);
  }
};

TEST_F(MetaPacket, HeadCarriesBufferRateAndErrorCorrection) {
  Open();  // the packet size: the maximum payload
  application_.bufferSeconds = 2.0;
  application_.targetKbps = 8000;
  const auto body = Build();
  ASSERT_GE(body.size(), 16u);
  // The buffer goes out in kB: 2.0 s at 8000 kbit/s is 16000 kbit, or 2000 kB.
  EXPECT_EQ(GetLe16(body.data()), 2000);
  EXPECT_EQ(GetLe16(body.data() + 2), 200);
  EXPECT_EQ(GetLe16(body.data() + 4), 8000);
  // Bytes 6 to 9 hold the error correction layout and are zero without one. The head ends at
  // offset 13, so the last three bytes here are already the first record: tag 0x71, length 1,
  // value 8.
  EXPECT_EQ(std::vector<uint8_t>(body.begin() + 6, body.begin() + 16),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x12, 0x34, 0x20, 0x71, 0x01, 0x08}));
  EXPECT_TRUE(MetaTestParse(body.data(), int(body.size())).terminated);

  // Error correction raises the buffer to a whole interleave block of groups.
  g_FecLayout.kind = kFecKindErasure;
  g_FecLayout.dataPackets = 64;
  g_FecLayout.repairPackets = 10;
  g_FecLayout.groupSize = 74;
  g_FecLayout.interleaveDepth = 40;
  // 0.1 s at 8000 kbit/s is only 100 kB, less than the interleave block, so the block size must
  // win.
  application_.bufferSeconds = 0.1;
  const auto fec = Build();
  // The order of the operations matters, since the group is rounded down to whole kB before the
  // depth is applied. With a payload of 1000, for example, 74000 / 1024 gives 72 and the result is
  // 2880, while multiplying by 40 first would give 2890.
  EXPECT_EQ(GetLe16(fec.data()), 74 * GetMaxPayload() / 1024 * 40);  // a group's kB, x 40
  EXPECT_EQ(std::vector<uint8_t>(fec.begin() + 6, fec.begin() + 10), (std::vector<uint8_t>{2, 64, 10, 40}));
  // Above 65534, buffer and rate go as 65535.
  application_.bufferSeconds = 2.0;
  // 2.0 s at 600000 kbit/s is 150000 kB, so both the buffer and the rate are too large for their
  // 16-bit fields.
  application_.targetKbps = 600000;
  const auto fast = Build();
  EXPECT_EQ(GetLe16(fast.data()), 65535);
  EXPECT_EQ(GetLe16(fast.data() + 4), 65535);
}

TEST_F(MetaPacket, StandardDefinitionAddsItsRecordAndShiftsTheRest) {
  // The key is set for both pictures, so only the picture size can decide whether record 0x27
  // appears.
  g_ProfSect.SetInt("sd_16_9", 1);
  Picture(1920, 1080);
  // The pointer and the length come from two separate builds. That works because nothing changes
  // between them and the first temporary vector lives until the end of the statement.
  const auto hd = MetaTestParse(Build().data(), int(Build().size()));
  Picture(720, 576);
  const auto sdBody = Build();
  const auto sd = MetaTestParse(sdBody.data(), int(sdBody.size()));
  EXPECT_EQ(hd.values.count(0x27), 0u);
  ASSERT_EQ(sd.values.count(0x27), 1u);
  EXPECT_EQ(sd.values.at(0x27), std::vector<uint8_t>{1});
  EXPECT_EQ(GetLe16(sd.values.at(0x26).data()), 720);
  EXPECT_EQ(GetLe16(sd.values.at(0x70).data()), 2500);
  ASSERT_EQ(sd.order.size(), hd.order.size() + 1);
  // Walks both record lists in step, with j skipping the extra 0x27. That record takes 3 bytes
  // (tag, length, one value byte), so the records behind it move by exactly 3 and the first five
  // keep their offsets.
  size_t shifted = 0;
  for (size_t i = 0, j = 0; i < hd.order.size(); ++i, ++j) {
    if (sd.order[j].first == 0x27) ++j;
    EXPECT_EQ(sd.order[j].first, hd.order[i].first);
    if (sd.order[j].second == hd.order[i].second + 3) ++shifted;
  }
  EXPECT_EQ(shifted, hd.order.size() - 5);  // every record after 0x70
  EXPECT_EQ(sd.values.at(0xB4).size(), 20u);
}

TEST_F(MetaPacket, EncryptionModeOneWritesNoRecordAndModeThreeDoes) {
  for (int mode : {1, 3}) {
    g_ProfSect.SetInt("EncryptionMode", mode);
    // A changed profile key takes effect only through this load, so it has to come before the
    // build.
    LoadEncryptionSettings(nullptr);
    ASSERT_EQ(GetEncryptionMode(), mode);
    const auto body = Build();
    const auto records = MetaTestParse(body.data(), int(body.size()));
    if (mode == 1) {
      EXPECT_EQ(records.values.count(0xB1), 0u);
    } else {
      EXPECT_EQ(records.values.at(0xB1), std::vector<uint8_t>{3});
    }
  }
  // Loads mode 0 again so that mode 3 from the last round doesn't stay in force for later tests.
  g_ProfSect.SetInt("EncryptionMode", 0);
  LoadEncryptionSettings(nullptr);
}

TEST_F(MetaPacket, TextsAreCutTo255AndFollowTheMetadataSwitches) {
  // A record's length is a single byte, so 300 characters can't be announced and the text is cut
  // to the largest length, 255.
  g_ProfSect.SetString("Meta_Slug", std::string(300, 's').c_str());
  g_ProfSect.SetString("Meta_GPS_X", "12.5");
  auto body = Build(2000);
  auto records = MetaTestParse(body.data(), int(body.size()));
  EXPECT_EQ(records.values.at(0x91), std::vector<uint8_t>(255, 's'));
  EXPECT_EQ(records.values.count(0x99), 0u);  // GPS off
  g_TransmitMetadataGps = 1;
  body = Build(2000);
  EXPECT_EQ(MetaTestParse(body.data(), int(body.size())).values.at(0x99), (std::vector<uint8_t>{'1', '2', '.', '5'}));
  // Too big for a small packet: left out, the body still whole.
  body = Build(200);
  // The slug record alone needs 2 + 255 = 257 bytes, more than the whole capacity of 200. The
  // builder drops that record and still writes the closing zero tag.
  records = MetaTestParse(body.data(), int(body.size()));
  EXPECT_EQ(records.values.count(0x91), 0u);
  EXPECT_TRUE(records.terminated);

  g_TransmitMetadata = 0;
  // With metadata off, this text is still sent if it starts with a dollar sign, and the sign stays
  // in the value. The same key without the sign is left out, as is the slug.
  g_ProfSect.SetString("Meta_Network1", "$abc");
  body = Build();
  records = MetaTestParse(body.data(), int(body.size()));
  EXPECT_EQ(records.values.at(0x96), (std::vector<uint8_t>{'$', 'a', 'b', 'c'}));
  EXPECT_EQ(records.values.count(0x91), 0u);
  g_ProfSect.SetString("Meta_Network1", "abcd");
  body = Build();
  EXPECT_EQ(MetaTestParse(body.data(), int(body.size())).values.count(0x96), 0u);
}

TEST_F(MetaPacket, BandwidthTestAnnouncesItsBufferAndFigures) {
  g_BandwidthTestRunning = 1;
  g_UseZarp = 1;
  SetMetaBandwidthFigures(800, -1, 12);
  const auto body = Build();
  // The announced buffer is 5120 during the test, whatever buffer length the application has.
  EXPECT_EQ(GetLe16(body.data()), 5120);
  const auto records = MetaTestParse(body.data(), int(body.size()));
  EXPECT_EQ(records.values.at(0xA0), std::vector<uint8_t>{1});
  EXPECT_EQ(GetLe16(records.values.at(0xA1).data()), 800);
  // The figure -1 goes out as the 16-bit value 0xFFFF.
  EXPECT_EQ(GetLe16(records.values.at(0xA2).data()), 0xFFFF);
  EXPECT_EQ(GetLe16(records.values.at(0xA3).data()), 12);
}

TEST_F(MetaPacket, ZarpJitterFiguresOnlyGrowUntilTheNextOpen) {
  LogCapture log;
  Open();  // the packet size: the maximum payload
  g_UseZarp = 1;
  SetMetaZarpFigures(500, 3, 200);
  application_.targetKbps = 8000;
  application_.bufferSeconds = 2.0;
  auto body = Build();
  const int jitter1 = MetaMinJitter1();
  const int jitter2 = MetaMinJitter2();
  // 500 ms x 8000 x 128 / 1000 = 512000 bytes in flight during an acknowledgement time-out.
  EXPECT_EQ(jitter1, 200 + 3 * (512000 / GetMaxPayload()));
  // 2.0 s at 8000 kbit/s is 2048000 bytes, and 200 percent of that is 4096000. The product is cut
  // to an integer before the division by the payload, so the expected value must keep that order
  // to match.
  EXPECT_EQ(jitter2, int(8000 * 2.0 * 1024 * 0.125 * 200 / 100) / GetMaxPayload());
  auto records = MetaTestParse(body.data(), int(body.size()));
  EXPECT_EQ(GetLe16(records.values.at(0xA4).data()), jitter1);
  EXPECT_EQ(log.Starting("3 NETW: New decoder_MIN_JITTER1=").size(), 1u);
  // At 1000 kbit/s only 64000 bytes would be in flight instead of 512000. The smaller result must
  // neither replace the stored figures nor log a second line.
  application_.targetKbps = 1000;
  body = Build();
  EXPECT_EQ(MetaMinJitter1(), jitter1);
  EXPECT_EQ(MetaMinJitter2(), jitter2);
  EXPECT_EQ(log.Starting("3 NETW: New decoder_MIN_JITTER1=").size(), 1u);
  // Only closing and opening again starts the figures from 0. The check comes before another
  // Build, which would raise them again.
  NET_LayerClose();
  Open();
  EXPECT_EQ(MetaMinJitter1(), 0);
}

TEST_F(MetaPacket, GatewayRecordsOnlyForADottedAddress) {
  g_UseZarp = 1;
  // A host name isn't resolved here: without four dotted numbers, record 0x31 is left out.
  g_ProfSect.SetString("Meta_DecViaGateway", "gateway.example");
  auto body = Build();
  EXPECT_EQ(MetaTestParse(body.data(), int(body.size())).values.count(0x31), 0u);
  g_ProfSect.SetString("Meta_DecViaGateway", "10.1.2.3");
  g_ProfSect.SetInt("MPUDP_CWND", 300);
  body = Build();
  const auto records = MetaTestParse(body.data(), int(body.size()));
  EXPECT_EQ(records.values.at(0x31), (std::vector<uint8_t>{10, 1, 2, 3}));
  EXPECT_EQ(GetLe16(records.values.at(0x34).data()), 1770);
  EXPECT_EQ(GetLe16(records.values.at(0x3A).data()), 1392);
  EXPECT_EQ(GetLe16(records.values.at(0x35).data()), 300);
  EXPECT_EQ(GetLe16(records.values.at(0x39).data()), 0);
}

// Each capacity in a heap block of exactly that size: the sanitizer sees any byte written past it.
TEST_F(MetaPacket, NeverWritesPastItsCapacity) {
  LogCapture log;
  Picture(1920, 1080);
  g_ProfSect.SetString("Meta_Slug", "slug");
  // Built with ample room, to show below that this setup produces records and not just a bare
  // head.
  const int whole = int(Build(4096).size());
  for (int capacity = 0; capacity <= 200; ++capacity) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(std::max(capacity, 1))]);
    const int length = BuildMetaPacket(buffer.get(), capacity);
    EXPECT_LE(length, capacity);
    // A length of 0 means the builder refused the capacity, so there is no terminator to look for.
    // Any other length must be a complete body.
    if (length > 0) {
      EXPECT_TRUE(MetaTestParse(buffer.get(), length).terminated) << capacity;
    }
  }
  EXPECT_GT(whole, 13);
  // Too small for the fixed records: 0 and the message.
  EXPECT_FALSE(log.Starting("5 NETW: Too big META Buffer ").empty());
  // A null buffer is refused with 0 even though the capacity given is large enough to try.
  EXPECT_EQ(BuildMetaPacket(nullptr, 100), 0);
}

TEST_F(MetaPacket, AShorterBodyLeavesZerosBehindIt) {
  Open();
  // The second store is 290 bytes shorter than the first. Without clearing, those bytes would
  // still hold the letter L from the first body.
  const std::vector<uint8_t> longBody(300, 'L'), shortBody(10, 'S');
  StoreMetaPacket(longBody.data(), int(longBody.size()));
  StoreMetaPacket(shortBody.data(), int(shortBody.size()));
  const uint8_t* buffer = MetaBuffer();
  EXPECT_EQ(std::string(buffer, buffer + 10), std::string(10, 'S'));
  // Checks up to the end of the buffer, not just the 300 bytes used before, and stops at the first
  // byte that isn't zero.
  for (int i = 10; i < kMetaBufferSize; ++i) ASSERT_EQ(buffer[i], 0) << i;
}

}  // namespace
