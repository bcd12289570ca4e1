/*
 * Checks the readers of Dolby metadata hidden in picture lines, from the checksums up to the
 * capture front's pick. There are two carriers: a tunnelled packet, which is peeked for its
 * length, extracted against its CRC and then decoded, and a parity stream, whose packets arrive in
 * three copies and are joined into a payload. Each test builds its bytes with the packet builders,
 * writes them into a DolbyTestPicture and compares what comes back. The decoded values land in one
 * record shared by the whole process, so it has to be reset before a result is read from it.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "DolbyTestPicture.h"
#include "capture/CaptureFrameSet.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "capture/metadata/DolbyCrc.h"
#include "capture/metadata/DolbyInfo.h"
#include "capture/metadata/DolbyParity.h"
#include "capture/metadata/DolbyPick.h"
#include "capture/metadata/DolbyTunnel.h"
#include "common/DolbyPackets.h"
#include "common/LogCapture.h"
#include "common/QuietOutput.h"

namespace {

// Decoding with the record cleared first; the host texts stay as the last test left them.
class DolbyReaders : public ::testing::Test {
 protected:
  void SetUp() override {
    DolbyInfoReset();
    DolbyInfoSetHost("", "");
    DolbySetPrint(false);
  }
  // The mode and the record are global. Left as they are, the last mode of one test would steer
  // the next.
  void TearDown() override {
    CaptureFront().dolbyMode.store(0);
    DolbyInfoReset();
  }
};

TEST(DolbyCrcs, MatchTheirCheckValuesAndZlib) {
  const uint8_t check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The published check values of both CRCs for the digits 1 to 9. They catch a wrong polynomial,
  // bit order or final inversion, which comparing two halves of the same code would not.
  EXPECT_EQ(DolbyCrc32(0, check, sizeof(check)), 0xCBF43926u);
  EXPECT_EQ(DolbyCrc32Mpeg2(check, sizeof(check)), 0x0376E6E7u);
  std::vector<uint8_t> bytes(1000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * i + 7);
  // Continued in two parts as the tunnelled packet's CRC is.
  const uint32_t split = DolbyCrc32(DolbyCrc32(0, bytes.data(), 333), bytes.data() + 333, 667);
  // The result of the first 333 bytes is the start value for the other 667, and the sum must equal
  // zlib's CRC over all 1000 at once.
  EXPECT_EQ(split, uint32_t(crc32(0, bytes.data(), uInt(bytes.size()))));
  EXPECT_EQ(DolbyCrc32Mpeg2(bytes.data(), bytes.size()), BitwiseCrc32Mpeg2(bytes.data(), bytes.size()));
}

// Versions and trim counts: a packet in a 1920-pixel 'R10L' picture is found, extracted whole and
// decoded. A first trim aimed at target 0 is not counted.
TEST_F(DolbyReaders, TunnelledPacketsOfEveryVersionAndTrimCountDecode) {
  struct Case {
    int version;
    std::vector<uint16_t> targets;
    bool decoded;  // long enough (146 bytes, one trim) to be decoded
    int trims;
  };
  // Targets of 0 hold a place in the packet but are not counted: {0, 27} gives one trim and {0}
  // none, though that packet is long enough to decode. Packets without trims are found and
  // extracted like the others and only the decoding passes them over.
  const Case cases[] = {
      {2, {}, false, 0},         {2, {1}, true, 1},           {2, {1, 27}, true, 2},
      {2, {1, 27, 37, 48, 49}, true, 5}, {3, {}, false, 0},    {3, {1}, true, 1},
      {3, {0, 27}, true, 1},     {3, {1, 27, 37, 48, 49}, true, 5}, {4, {}, false, 0},
      {4, {0}, true, 0},         {4, {1, 28}, true, 2},       {4, {1, 27, 37, 48, 49}, true, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << ", " << c.targets.size() << " trims");
    DolbyTunnelSpec spec;
    spec.version = c.version;
    spec.trimTargets = c.targets;
    spec.crush = 0.25f;
    spec.mid = 0.5f;
    spec.clip = 0.75f;
    const std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
    DolbyTestPicture picture(kVideoPackR10L, 1920, 8, 10);
    ASSERT_TRUE(picture.Tunnel(packet));
    // The peek reads the length from the picture alone, and the extraction below is then asked for
    // that many bytes.
    ASSERT_EQ(DolbyTunnelPeekLength(picture.Frame()), packet.size());
    CRawData raw;
    ASSERT_EQ(DolbyTunnelExtract(picture.Frame(), uint32_t(packet.size()), &raw), packet.size());
    ASSERT_EQ(memcmp(raw.Data(), packet.data(), packet.size()), 0);
    // Clears the record left by the case before, so a version of 0 below proves that this packet
    // wrote nothing.
    DolbyInfoReset();
    DolbyProcessMetadata(raw.Data(), uint32_t(raw.Count()));
    const DolbyInfo info = DolbyInfoNow();
    if (!c.decoded) {
      EXPECT_EQ(info.version, 0);
      continue;
    }
    EXPECT_EQ(info.version, c.version);
    EXPECT_EQ(info.size, int(packet.size()));
    EXPECT_EQ(info.trims, c.trims);
    EXPECT_EQ(info.pqLow, 1023);   // 0.25 x 4095, truncated
    // The middle value goes to pqThird and the clip to pqHigh: 0.5 x 4095 is 2047.5 and 0.75 x
    // 4095 is 3071.25, both cut to whole numbers.
    EXPECT_EQ(info.pqThird, 2047);
    EXPECT_EQ(info.pqHigh, 3071);
  }
}

// Packets the readers must refuse, and where: the peek, the extraction or its CRC.
TEST_F(DolbyReaders, DamagedOrOversizedPacketsLeaveNothing) {
  struct Case {
    const char* name;
    int version;
    // 0 keeps the length the builder works out itself.
    uint32_t lengthOverride;
    int damage;        // 0 none, 1 a CRC byte, 2 a magic byte, 3 a trim byte
    uint32_t peeked;   // what the peek announces
    bool extracted;
  };
  // The table tells the stages apart. Only a wrong magic stops the peek, which then answers 0. A
  // wrong CRC, a damaged trim and an unknown version still announce their length and fail in the
  // extraction.
  const Case cases[] = {
      {"good", 4, 0, 0, 148, true},
      {"wrong CRC", 4, 0, 1, 148, false},
      {"damaged trim", 3, 0, 3, 146, false},
      {"wrong magic", 4, 0, 2, 0, false},
      {"version 5", 5, 0, 0, 148, false},
      {"version 4 of 147 bytes: its CRC would reach byte 147", 4, 147, 0, 147, false},
      {"length 99", 4, 99, 0, 99, true},  // whole and sealed: only the capture front refuses it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DolbyTunnelSpec spec;
    spec.version = c.version;
    spec.trimTargets = {1};
    spec.lengthOverride = c.lengthOverride;
    std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
    // Bytes 4 to 7 hold the CRC and bytes 0 to 3 the magic. The last byte belongs to the only
    // trim, so flipping it shows that the CRC covers the trims too.
    if (c.damage == 1) packet[5] ^= 1;
    if (c.damage == 2) packet[2] ^= 1;
    if (c.damage == 3) packet[packet.size() - 1] ^= 0x80;
    DolbyTestPicture picture(kVideoPackR10L, 1920, 4, 10);
    ASSERT_TRUE(picture.Tunnel(packet));
    EXPECT_EQ(DolbyTunnelPeekLength(picture.Frame()), c.peeked);
    CRawData raw;
    EXPECT_EQ(DolbyTunnelExtract(picture.Frame(), uint32_t(packet.size()), &raw), c.extracted ? packet.size() : 0u);
    // A refused packet must leave no partial bytes behind.
    EXPECT_EQ(raw.Count(), c.extracted ? packet.size() : 0u);
  }
}

TEST_F(DolbyReaders, TheCrcCoversTheFixedPartAndWholeTrimsOnly) {
  struct Case {
    int version;
    int64_t length;
    int64_t end;
  };
  // The rows follow fixed + 40 x trims. Version 3 has 106 fixed bytes, so 145 gives (145 - 106) /
  // 40 = 0 trims and ends at 106. Version 4 counts its trims from 106 as well but ends from 108:
  // 147 gives one trim and 148, one byte past the announced length, which is why the extraction
  // refuses such a packet. Division rounds down below zero too, so for version 2 a length of 10
  // gives -20.
  const Case cases[] = {{4, 148, 148}, {4, 147, 148}, {4, 186, 188}, {4, 188, 188}, {3, 186, 186},
                        {3, 145, 106}, {2, 100, 100}, {2, 99, 60},   {2, 10, -20}};
  for (const Case& c : cases) EXPECT_EQ(DolbyTunnelCrcEnd(c.version, c.length), c.end) << c.version << " " << c.length;
}

// Both packings carry 5760 bits in a 1920-pixel line and twice that in a 3840-pixel one; a packet
// longer than a line goes on in the next.
TEST_F(DolbyReaders, BothPackingsCarryPacketsOverSeveralLines) {
  struct Case {
    VideoPack pack;
    uint32_t bits;
    uint32_t width;
    size_t trims;
  };
  const Case cases[] = {{kVideoPackR10L, 10, 1920, 30}, {kVideoPackR12L, 12, 1920, 30},
                        {kVideoPackR10L, 10, 3840, 40}, {kVideoPackR12L, 12, 3840, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits, " << c.width << " pixels");
    DolbyTestPicture picture(c.pack, c.width, 6, c.bits);
    const uint64_t row = picture.Frame().rowBytes;
    // Both packings hold one tunnel bit per colour component. 'R10L' has 4 bytes a pixel: 7680 / 4
    // x 3 = 5760. 'R12L' has 36 bits a pixel: 8640 x 2 / 3 = 5760.
    EXPECT_EQ(c.bits == 10 ? row / 4 * 3 : row * 2 / 3, c.width * 3);  // tunnel bits of a line
    DolbyTunnelSpec spec;
    spec.trimTargets.assign(c.trims, 1);
    const std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
    // 5760 bits are 720 bytes. Thirty trims make 108 + 30 x 40 = 1308 bytes, and at 3840 pixels
    // forty make 1708 against 1440, so each packet needs a second line.
    ASSERT_GT(packet.size(), c.width * 3 / 8);  // more than one line
    ASSERT_TRUE(picture.Tunnel(packet));
    CRawData raw;
    ASSERT_EQ(DolbyTunnelExtract(picture.Frame(), DolbyTunnelPeekLength(picture.Frame()), &raw), packet.size());
    EXPECT_EQ(memcmp(raw.Data(), packet.data(), packet.size()), 0);
  }
}

TEST_F(DolbyReaders, ExtractionThatRunsOutOfLinesOrRoomKeepsNothing) {
  DolbyTunnelSpec spec;
  spec.trimTargets.assign(30, 1);
  const std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
  DolbyTestPicture tall(kVideoPackR10L, 1920, 4, 10);
  ASSERT_TRUE(tall.Tunnel(packet));
  // The same picture seen with one line: the packet does not fit in it.
  DolbyTestPicture shortPicture(kVideoPackR10L, 1920, 1, 10);
  // Copies the first line only, which holds 720 of the 1308 bytes. The header is among them, so
  // the peek still announces the full length and the extraction has to notice that the lines run
  // out.
  memcpy(shortPicture.Rows().rows, tall.Rows().rows, shortPicture.Rows().rowBytes);
  CRawData raw;
  EXPECT_EQ(DolbyTunnelPeekLength(shortPicture.Frame()), packet.size());
  EXPECT_EQ(DolbyTunnelExtract(shortPicture.Frame(), uint32_t(packet.size()), &raw), 0u);
  EXPECT_EQ(raw.Count(), 0u);
  // Less room than the length: nothing read, nothing kept.
  const std::vector<uint8_t> filler(kRawDataBytes - 100, 1);
  // Leaves 100 bytes free, far fewer than the packet needs. What was in the raw data before must
  // survive the refusal.
  ASSERT_TRUE(raw.Put(filler.data(), filler.size()));
  EXPECT_EQ(DolbyTunnelExtract(tall.Frame(), uint32_t(packet.size()), &raw), 0u);
  EXPECT_EQ(raw.Count(), filler.size());
  // Pictures of 9 bits or fewer carry no tunnel.
  DolbyTestPicture eightBit(kVideoPackR10L, 1920, 4, 8);
  // The packing is the same and the writer succeeds, so the empty peek comes from the bit depth in
  // the format and not from missing data.
  ASSERT_TRUE(eightBit.Tunnel(packet));
  EXPECT_EQ(DolbyTunnelPeekLength(eightBit.Frame()), 0u);
}

TEST_F(DolbyReaders, AVersionFourPacketDumpsEveryField) {
  DolbyTunnelSpec spec;
  // Target 99 is unknown on purpose. The dump reports it, prints 1000 in its place and goes on
  // with the other fields of that trim.
  spec.trimTargets = {1, 99};
  spec.crush = 0.125f;
  spec.mid = 0.5f;
  spec.clip = 2.0f;
  spec.colourSpace = 2;
  spec.encoding = 0;
  // A range without a name is printed as the bare number, while the colour space and the encoding
  // here print their names. The negative frame number must come out signed.
  spec.range = 7;
  spec.frame = -3;
  spec.sourceId = 9;
  std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
  DolbyCapturedText out;
  DolbyTunnelDump(out.Stream(), packet.data(), uint32_t(packet.size()));
  char head[128];
  // The CRC depends on all the values above, so it is taken from bytes 4 to 7 of the packet,
  // lowest byte first, instead of being written out here.
  snprintf(head, sizeof(head), "Magic: 0xd01b4c04 csum: 0x%x emb.size: 188  packet.size: 188 \n",
           uint32_t(packet[4] | packet[5] << 8 | packet[6] << 16 | uint32_t(packet[7]) << 24));
  // The size of 188 is 108 fixed bytes and two trims of 40. Values print with one decimal, so a
  // crush of 0.125 shows as 0.1, and a clip of 2.0 is not limited to 1.
  const std::string expected = std::string(head) +
      "Color Space: 2 - YCbCr using 2020 equation\n"
      "Encoding of pixel data: 0-PQ (ST.2084)\n"
      "Signal range of data: 7\n"
      "min luma: 0.0050  peak luma:  1000.0000\n"
      "red    x: 0.7080  y: 0.2920\n"
      "green  x: 0.1700  y: 0.7970\n"
      "blue   x: 0.1310  y: 0.0460\n"
      "white  x: 0.3127  y: 0.3290\n"
      "Level 0: Source ID: 9\n"
      "     Frame: -3\n"
      "     Letterbox l:10 t:20 r:30 :b40 \n"
      "Level 1: algo: 2\n"
      "     crush: 0.1\n"
      "     mid  : 0.5\n"
      "     clip : 2.0\n"
      "#TRIMS: 2\n"
      "======== TRIM: 1/2 =======\n"
      "    Target ID: 100\n"
      "        Level: 2\n"
      "      Version: 1\n"
      "         Lift: 0.5\n"
      "         Gain: 1.0\n"
      "        Gamma: 1.5\n"
      "  Chroma Wght: 2.0\n"
      "    Sat. Gain: 2.5\n"
      "    Td Weight: 3.0\n"
      "======== TRIM: 2/2 =======\n"
      "ERROR: Uknown target ID 99\n"
      "    Target ID: 1000\n"
      "        Level: 2\n"
      "      Version: 1\n"
      "         Lift: 0.5\n"
      "         Gain: 1.0\n"
      "        Gamma: 1.5\n"
      "  Chroma Wght: 2.0\n"
      "    Sat. Gain: 2.5\n"
      "    Td Weight: 3.0\n"
      "\n\n";
  EXPECT_EQ(out.Text(), expected);
}

// A packet that announces more trims than it holds counts only those it holds.
TEST_F(DolbyReaders, TrimsAreNeverCountedPastTheHeldBytes) {
  DolbyTunnelSpec spec;
  spec.version = 3;
  spec.trimTargets = {1, 1};
  std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
  packet[8] = 0xFF;  // 16-bit length 65535+: 1635 trims announced
  packet[9] = 0xFF;
  DolbyProcessMetadata(packet.data(), uint32_t(packet.size()));
  // What counts is the size handed in, not the announced length: a version 3 packet with two trims
  // has 186 bytes, and (186 - 106) / 40 = 2. The dump below must keep to the same limit.
  EXPECT_EQ(DolbyInfoNow().trims, 2);
  DolbyCapturedText out;
  DolbyTunnelDump(out.Stream(), packet.data(), uint32_t(packet.size()));
  EXPECT_NE(out.Text().find("#TRIMS: 2\n"), std::string::npos);
}

TEST_F(DolbyReaders, ParityBitsAreTheParityOfTheUpperBitsOfEachComponent) {
  // The upper 8 bits of each component are bits 4-11, 14-21 and 24-31: bits 0-3, 12-13 and
  // 22-23 do not count, and two set bits are even.
  const uint32_t words[9] = {0, 0x10, 0x0F, 0x00300000, 0x30, 0x80000000u, 0x00C00000, 0x3000, 0x01000000};
  uint8_t line[36];
  for (int i = 0; i < 9; ++i) memcpy(line + 4 * i, &words[i], 4);
  // Filled beforehand so that stale bits show: if the padding were not written, the second byte
  // would end in the old pattern instead of zeros.
  uint8_t out[2] = {0xAA, 0xAA};
  DolbyReadParityBits(line, 9, out);
  // The first pixel goes into the highest bit of the byte.
  EXPECT_EQ(out[0], 0x44);  // 0 1 0 0 0 1 0 0
  EXPECT_EQ(out[1], 0x80);  // 1, then padding
}

struct DolbyParityCase {
  const char* name;
  std::vector<uint8_t> stream;
  std::vector<uint8_t> payload;  // empty: no payload
};

std::vector<uint8_t> DolbyJoin(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// The stream carries each packet three times in a row, 3 x 128 = 384 bytes, so that a reader can
// fall back on another copy when one is damaged.
std::vector<uint8_t> DolbyThrice(const std::vector<uint8_t>& packet) { return DolbyJoin({packet, packet, packet}); }

// Streams and the payload each must give, shared by the test that goes through a picture and the
// one that feeds the parser directly. The packet ids in use are 0x00 for a whole payload, 0x40 for
// a first part, 0x80 for a middle and 0xC0 for a last.
std::vector<DolbyParityCase> DolbyParityCases() {
  std::vector<DolbyParityCase> cases;
  const std::vector<uint8_t> small = BuildDolbyPayload(100, 1, 2, 3, 1);
  cases.push_back({"whole", DolbyHdmiStream(small), small});
  const std::vector<uint8_t> medium = BuildDolbyPayload(200, 1, 2, 3, 2);
  cases.push_back({"first and last", DolbyHdmiStream(medium), medium});
  // A first packet carries 119 bytes and a middle 121: 119 + 121 + 121 = 361, so a last packet
  // brings the remaining 23. The 200 bytes above need only a first with 119 and a last with 81.
  const std::vector<uint8_t> large = BuildDolbyPayload(384, 1, 2, 3, 2);
  cases.push_back({"first, middles and last", DolbyHdmiStream(large), large});
  std::vector<uint8_t> corrupt = DolbyHdmiStream(medium);
  corrupt[10] ^= 1;  // the first copy of the first packet
  cases.push_back({"corrupt first copy", corrupt, medium});
  std::vector<uint8_t> allBad = DolbyHdmiStream(small);
  // Flips a bit in every one of the three copies, 128 bytes apart, so none is left to fall back
  // on.
  for (int copy = 0; copy < 3; ++copy) allBad[128 * copy + 126] ^= 1;
  cases.push_back({"no valid copy", allBad, {}});
  const std::vector<uint8_t> bytes(121, 5);
  cases.push_back({"unknown id", DolbyThrice(BuildDolbyHdmiPacket(0x20, 10, bytes.data(), 10)), {}});
  // A middle with no first before it has nothing to continue and must not start a payload.
  cases.push_back({"middle first", DolbyThrice(BuildDolbyHdmiPacket(0x80, 0, bytes.data(), 121)), {}});
  // A first packet announcing 482 bytes, then three middles: more than the payload holds.
  cases.push_back({"first and three middles",
                   DolbyJoin({DolbyThrice(BuildDolbyHdmiPacket(0x40, 482, bytes.data(), 119)),
                              DolbyThrice(BuildDolbyHdmiPacket(0x80, 0, bytes.data(), 121)),
                              DolbyThrice(BuildDolbyHdmiPacket(0x80, 0, bytes.data(), 121)),
                              DolbyThrice(BuildDolbyHdmiPacket(0x80, 0, bytes.data(), 121))}),
                   {}});
  cases.push_back({"length 65535", DolbyThrice(BuildDolbyHdmiPacket(0x40, 65535, bytes.data(), 119)), {}});
  // 300 bytes announced, then the last at once: 181 missing, more than a packet carries.
  cases.push_back({"last missing too much",
                   DolbyJoin({DolbyThrice(BuildDolbyHdmiPacket(0x40, 300, bytes.data(), 119)),
                              DolbyThrice(BuildDolbyHdmiPacket(0xC0, 0, bytes.data(), 121))}),
                   {}});
  // 100 bytes announced in a first packet of 119: the last finds less than nothing missing.
  cases.push_back({"last missing below zero",
                   DolbyJoin({DolbyThrice(BuildDolbyHdmiPacket(0x40, 100, bytes.data(), 119)),
                              DolbyThrice(BuildDolbyHdmiPacket(0xC0, 0, bytes.data(), 121))}),
                   {}});
  const std::vector<uint8_t> whole = BuildDolbyPayload(150, 1, 2, 3, 0);
  // The packet announces 150 bytes but has room for 119. The payload is cut to what was carried
  // rather than refused.
  cases.push_back({"whole packet of 150: 119 kept", DolbyThrice(BuildDolbyHdmiPacket(0x00, 150, whole.data(), 119)),
                   std::vector<uint8_t>(whole.begin(), whole.begin() + 119)});
  return cases;
}

TEST_F(DolbyReaders, ParityPacketsReassembleInEveryPictureWidth) {
  for (const DolbyParityCase& c : DolbyParityCases()) {
    for (const uint32_t width : {1920u, 3840u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << width << " pixels");
      // A line gives one bit a pixel, 240 bytes at 1920 and 480 at 3840, so packets run across
      // line ends. The longest stream here is four packets in three copies, 1536 bytes, and fits
      // in seven of the 20 lines at the smaller width.
      DolbyTestPicture picture(kVideoPackR10L, width, 20, 10);
      ASSERT_TRUE(picture.Parity(c.stream));
      DolbyPacketParser parser;
      EXPECT_EQ(DolbyParityExtract(picture.Frame(), &parser), !c.payload.empty());
      // The limit must hold for the refused streams too, whatever length they announce.
      ASSERT_LE(parser.payload.Count(), uint64_t(kDolbyPayloadBytes));
      if (!c.payload.empty()) {
        ASSERT_EQ(parser.payload.Count(), c.payload.size());
        EXPECT_EQ(memcmp(parser.payload.Data(), c.payload.data(), c.payload.size()), 0);
      }
    }
  }
}

// The same streams fed in pieces of every size give the same payloads.
TEST_F(DolbyReaders, TheParserDoesNotDependOnHowBytesArrive) {
  for (const DolbyParityCase& c : DolbyParityCases()) {
    // The sizes cover a single byte, a piece shorter than a packet that never lines up with one,
    // exactly the three copies of a packet, and several packets at once.
    for (const size_t piece : {size_t(1), size_t(100), size_t(384), size_t(1000)}) {
      SCOPED_TRACE(testing::Message() << c.name << ", pieces of " << piece);
      DolbyPacketParser parser;
      // The parser is used here without a picture, so it has to be put into its starting state by
      // hand before the first byte.
      DolbyTunnelReset(&parser);
      bool more = true;
      for (size_t at = 0; at < c.stream.size() && more; at += piece) {
        // False means that the parser wants no more bytes, and the loop stops feeding it.
        more = DolbyParsePacket(&parser, c.stream.data() + at, std::min(piece, c.stream.size() - at));
      }
      // For the refused streams the expected payload is empty, so nothing may be left from a
      // joining that broke off.
      EXPECT_EQ(parser.payload.Count(), c.payload.size());
      if (!c.payload.empty()) {
        EXPECT_EQ(memcmp(parser.payload.Data(), c.payload.data(), c.payload.size()), 0);
      }
    }
  }
}

TEST_F(DolbyReaders, PayloadsDecodeTheirMasterValuesAndShortOnesReadZero) {
  // The builder takes the size, the minimum, the maximum, the third value and the number of trims,
  // in that order. A payload is always reported as version 1, unlike a tunnelled packet, which
  // names its own.
  const std::vector<uint8_t> payload = BuildDolbyPayload(200, 62, 3079, 42, 3);
  DolbyDecodeMetadata(payload.data(), payload.size());
  DolbyInfo info = DolbyInfoNow();
  EXPECT_EQ(info.version, 1);
  EXPECT_EQ(info.size, 200);
  EXPECT_EQ(info.pqLow, 62);
  EXPECT_EQ(info.pqHigh, 3079);
  EXPECT_EQ(info.pqThird, 42);
  EXPECT_EQ(info.trims, 3);
  // Cuts in the middle of a field: the minimum in bytes 64 and 65 is whole, but the maximum needs
  // bytes 66 and 67 and the last one is missing. It must read 0, not half a value, as must all
  // that follows.
  DolbyDecodeMetadata(payload.data(), 67);
  info = DolbyInfoNow();
  EXPECT_EQ(info.size, 67);
  EXPECT_EQ(info.pqLow, 62);
  EXPECT_EQ(info.pqHigh, 0);
  EXPECT_EQ(info.pqThird, 0);
  EXPECT_EQ(info.trims, 0);
}

TEST_F(DolbyReaders, APayloadDumpsFieldByFieldAndStopsAtItsEnd) {
  std::vector<uint8_t> payload(95, 0);
  payload[0] = 0x12;
  payload[1] = 0x34;
  payload[2] = 0x20;  // first YUV coefficient 8192: 1.0
  // The offsets are read lowest byte first, so 0xAA at byte 20 and 0xBB at byte 23 print as
  // BB0000AA. The header and the PQ values go highest byte first: 0x0C, 0x07 is 3079.
  payload[20] = 0xAA;
  payload[23] = 0xBB;
  payload[32] = 0xC0;  // first LMS coefficient -16384: -1.0
  payload[60] = 10;
  payload[64] = 0x00;
  payload[65] = 62;
  payload[66] = 0x0C;
  payload[67] = 0x07;
  payload[70] = 3;  // three blocks announced; the second is cut by the payload's end
  // Each block starts with a 32-bit byte count and a level. The first is complete: 4 + 7 = 11
  // bytes. The second announces 9 bytes, but only its level and one 16-bit value follow.
  const uint8_t blocks[] = {0, 0, 0, 7, 1, 0, 1, 0, 2, 0, 3, 0, 0, 0, 9, 4, 0, 5};
  memcpy(payload.data() + 71, blocks, sizeof(blocks));
  // Ends the payload at 89 bytes, right after the second block's first value. The dump must print
  // that value, then stop without starting the third block.
  payload.resize(71 + 11 + 7);
  DolbyCapturedText out;
  DolbyPayloadDump(out.Stream(), payload.data(), payload.size());
  const std::string expected =
      "DOLBY HDMI METADATA size: 89\n"
      "      HEADER[16H]: 1234\n"
      "Matrix YUV[9x16]: \n"
      "1.000000 0.000000 0.000000\n"
      "0.000000 0.000000 0.000000\n"
      "0.000000 0.000000 0.000000\n"
      "     OffsetY[32H]: BB0000AA\n"
      "     OffsetC[32H]: 00000000\n"
      "     OffsetC[32H]: 00000000\n"
      "Matrix LMS[9x16]: \n"
      "-1.000000 0.000000 0.000000\n"
      "0.000000 0.000000 0.000000\n"
      "0.000000 0.000000 0.000000\n"
      "      Gamma0[16H]: 0000\n"
      "      Gamma1[16H]: 0000\n"
      "      Gamma2[16H]: 0000\n"
      "      Gamma3[32H]: 00000000\n"
      "   bit depth[ 8H]: 0A\n"
      " Color space[ 8H]: 00\n"
      "Chroma formt[ 8H]: 00\n"
      "  Full range[ 8H]: 00\n"
      "Master minimum_PQ [16D]: 62\n"
      "Master maximum_PQ [16D]: 3079\n"
      "Master Diagonal   [16D]: 0\n"
      "       Trims[ 8H]: 03\n"
      "Trim #0:\n"
      "       bytes[32D]: 7\n"
      "       Level[ 8H]: 01\n"
      "      PQ.MIN[16D]: 1\n"
      "      PQ.MAX[16D]: 2\n"
      "      PQ.AVG[16D]: 3\n"
      "Trim #1:\n"
      "       bytes[32D]: 9\n"
      "       Level[ 8H]: 04\n"
      "   anchor_PQ[16D]: 5\n"
      "-------------\n";
  EXPECT_EQ(out.Text(), expected);
}

TEST(DolbyOnceASecond, DecodesOneFrameOfEachSecondOfStream) {
  struct Case {
    int32_t rate;
    uint32_t n;
    bool decodes;
  };
  // Rates are in thousandths and round to whole frames: 29970 counts as 30, so frame 29 is passed
  // over and frame 30 decodes. Rates of zero, below zero or too low for a period of two frames let
  // any frame decode, which also avoids dividing by zero.
  const Case cases[] = {{25000, 0, true},  {25000, 1, false}, {25000, 24, false}, {25000, 25, true},
                        {29970, 30, true}, {29970, 29, false},  {59940, 60, true},  {0, 7, true},
                        {499, 3, true},    {500, 3, true},      {-5000, 2, true}};
  for (const Case& c : cases) EXPECT_EQ(DolbyOnceASecond(c.n, c.rate), c.decodes) << c.rate << " " << c.n;
}

// The capture front's pick, mode by mode, with the conversion's tunnel flag.
TEST_F(DolbyReaders, ThePickKeepsWhatEachModeFindsAndClearsTheVersionWithout) {
  LogCapture log;
  QuietOutput quiet;
  DolbyTunnelSpec spec;
  spec.version = 3;
  spec.trimTargets = {1};
  const std::vector<uint8_t> packet = BuildDolbyTunnelPacket(spec);
  const std::vector<uint8_t> payload = BuildDolbyPayload(200, 7, 8, 9, 1);
  // The same description is used again with a false length: first 99, under the shortest packet
  // the front accepts, then one byte more than the raw data can hold.
  spec.lengthOverride = 99;
  const std::vector<uint8_t> short99 = BuildDolbyTunnelPacket(spec);
  spec.lengthOverride = uint32_t(kRawDataBytes) + 1;
  const std::vector<uint8_t> huge = BuildDolbyTunnelPacket(spec);
  // Shared by all cases on purpose: the second case finds nothing and must clear the packet that
  // the first one left here.
  CRawData raw;
  struct Case {
    const char* name;
    int mode;
    VideoPack pack;
    uint32_t bits;
    int carries;  // 0 nothing, 2 the tunnelled packet, 3 the parity payload, 4 a 99-byte packet,
                  // 5 the header of a packet longer than the raw data holds
    int32_t kind;
    uint64_t count;
    int32_t version;
    int tunnel;
  };
  // Mode 2 looks only for the tunnel and mode 3 only for parity, which needs 10 bits. The tunnel
  // flag is expected to be 1 only where parity data was found.
  const Case cases[] = {
      {"mode 2, 'R12L'", 2, kVideoPackR12L, 12, 2, kRawKindTunnel, packet.size(), 3, 0},
      {"mode 2, nothing", 2, kVideoPackR12L, 12, 0, kRawKindNone, 0, 0, 0},
      {"mode 2, 99 bytes", 2, kVideoPackR10L, 10, 4, kRawKindNone, 0, 0, 0},
      {"mode 2, 24577 bytes", 2, kVideoPackR10L, 10, 5, kRawKindNone, 0, 0, 0},
      {"mode 3, 'R10L'", 3, kVideoPackR10L, 10, 3, kRawKindParity, payload.size(), 1, 1},
      {"mode 3, 'V210'", 3, kVideoPackV210, 10, 3, kRawKindParity, payload.size(), 1, 1},
      {"mode 3, nothing", 3, kVideoPackR10L, 10, 0, kRawKindNone, 0, 0, 0},
      {"mode 3, 12 bits", 3, kVideoPackR12L, 12, 3, kRawKindNone, 0, 0, 0},
      {"mode 3, 8 bits", 3, kVideoPackR10L, 8, 3, kRawKindNone, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DolbyTestPicture picture(c.pack, 1920, 12, c.bits);
    if (c.carries == 2) {
      ASSERT_TRUE(picture.Tunnel(packet));
    }
    if (c.carries == 3) {
      ASSERT_TRUE(picture.Parity(DolbyHdmiStream(payload)));
    }
    if (c.carries == 4) {
      ASSERT_TRUE(picture.Tunnel(short99));
      ASSERT_EQ(DolbyTunnelPeekLength(picture.Frame()), 99u);
    }
    if (c.carries == 5) {
      // The whole packet would not fit in twelve lines of 720 bytes. The header is enough, since
      // the peek needs no more and the front must refuse the length before extracting.
      ASSERT_TRUE(picture.Tunnel(std::vector<uint8_t>(huge.begin(), huge.begin() + kDolbyTunnelHeaderBytes)));
      ASSERT_EQ(DolbyTunnelPeekLength(picture.Frame()), kRawDataBytes + 1);
    }
    // A decoded frame before: a frame without metadata must clear its version.
    DolbyInfo before;
    // No case expects version 4, so a forgotten update cannot pass for a result.
    before.version = 4;
    DolbyInfoSetDecoded(before);
    CaptureFront().dolbyMode.store(c.mode);
    {
      std::lock_guard<std::mutex> hold(ChainFormatsLock());
      // Starts the flag at the opposite of the expected value, so the pick has to write it in
      // every case, also when it finds nothing. The lock is let go before the pick is called.
      CaptureFront().convert.Tunnel = 1 - c.tunnel;
    }
    {
      std::lock_guard<std::mutex> hold(ChainFormatsLock());
      g_CaptureFormats.stream.rate = 0;  // every frame decodes
    }
    CapPickDolbyMetadata(&picture.Frame(), &raw);
    EXPECT_EQ(raw.rawKind, c.kind);
    EXPECT_EQ(raw.Count(), c.count);
    EXPECT_EQ(DolbyInfoNow().version, c.version);
    EXPECT_EQ(CaptureConversionNow().Tunnel, c.tunnel);
  }
  // One line each for the two cases of mode 3 whose depth is not 10 bits. A frame that merely
  // lacks metadata logs nothing of the kind.
  EXPECT_EQ(log.Count("4 CAPT: Unsupported scrambling format"), 2);
}

}  // namespace
