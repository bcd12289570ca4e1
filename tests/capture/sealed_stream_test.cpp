// The encoder's packets with stream encryption on: every slice, audio and extra-data packet is
// sealed with its plain type inside, opens with a peer keyed alike, and nothing goes out in the
// clear when a cipher is missing or fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureChainSettings.h"
#include "capture/chain/EncoderBuffers.h"
#include "capture/video/EncSlice.h"
#include "capture/video/SliceLayout.h"
#include "capture/video/VideoEncoder.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/packets/Packetizer.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"
#include "transport/crypto/Gost15.h"
#include "transport/crypto/StreamCiphers.h"

namespace {

constexpr int kSealedTestPacketSize = 1400;

VideoFrameFormat SealedTestFormat(uint32_t width, uint32_t height) {
  VideoFrameFormat format;
  format.width = width;
  format.height = height;
  format.sampling = 0;
  format.bits = 12;
  format.rate = 25000;
  return format;
}

// A cipher whose CBC fails on every call numbered in failEvery (1: every call).
class FailingTestCipher final : public CBlockCipher {
 public:
  explicit FailingTestCipher(int failEvery) : CBlockCipher(16, 2, 16), failEvery_(failEvery) {}
  int SetKey(const uint8_t*) override { return 1; }
  uint32_t EncryptCbc(uint8_t* dst, const uint8_t* src, uint32_t length, const uint8_t*) override {
    if (++calls_ % failEvery_ == 0) return 0;
    if (dst != src) memmove(dst, src, length);
    return (length + 15) & ~15u;
  }
  uint32_t DecryptCbc(uint8_t*, const uint8_t*, uint32_t, const uint8_t*) override { return 0; }

 private:
  int failEvery_;
  int calls_ = 0;
};

CBlockCipher* NoCipherFactory(int) { return nullptr; }

class SealedStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    TargetBitrateKbps.store(3000);
    codecBufferSizeSeconds.store(1.0);
    ASSERT_EQ(encoder_.Init(), 0);
  }
  void TearDown() override {
    UseMode(0);
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    ChainCodecSettings() = CodecSettings{};
  }
  // The mode loaded as a chain rebuild does, and the packet size shrunk as the encoder's open does.
  void UseMode(int mode) {
    g_ProfSect.SetString("EncryptionMode", std::to_string(mode).c_str());
    LoadEncryptionSettings(nullptr);
    ASSERT_EQ(GetEncryptionMode(), mode);
    PacketPayloadSize.store(mode != 0 ? EncryptedPayloadSize(kSealedTestPacketSize, GetEncryptionTrailerSize())
                                      : kSealedTestPacketSize);
  }
  // Opens every packet of the slice with a peer cipher; checks the plain type behind each
  // payload and that the payloads make the slice's frame.
  void ExpectSliceOpens(const CEncSlice& slice, uint8_t plainType, const char* what) {
    SCOPED_TRACE(what);
    ASSERT_GT(slice.packetCount, 0);
    EXPECT_EQ(slice.packetType, kSealedVideoPacketType);
    std::unique_ptr<CBlockCipher> peer(CreateStreamCipher());
    ASSERT_NE(peer, nullptr);
    std::vector<std::vector<uint8_t>> opened(size_t(slice.packetCount));
    std::vector<const uint8_t*> pointers;
    std::vector<int32_t> lengths;
    for (int k = 0; k < slice.packetCount; ++k) {
      const int32_t sealed = slice.packetLengths[k];
      EXPECT_LE(sealed, kSealedTestPacketSize) << "packet " << k;
      opened[k].resize(size_t(sealed));
      const int plain = peer->Open(opened[k].data(), slice.packets[k], uint32_t(sealed));
      ASSERT_GT(plain, 1) << "packet " << k;
      EXPECT_EQ(opened[k][size_t(plain - 1)], plainType) << "packet " << k;
      pointers.push_back(opened[k].data());
      lengths.push_back(plain - 1);
    }
    EXPECT_GT(zeml5::FrameSizeFromPackets(slice.packetCount, pointers.data(), lengths.data()), 0);
  }

  MemoryProfile store_;
  CVideoEncoder encoder_;
};

TEST_F(SealedStreamTest, EveryModeSealsSlicePacketsThatOpenToTheirPlainTypes) {
  for (int mode = 1; mode <= 4; ++mode) {
    SCOPED_TRACE(EncryptionModeName(uint16_t(mode)));
    UseMode(mode);
    ASSERT_EQ(encoder_.Open(SealedTestFormat(1280, 720), 12, 0), 0);
    ASSERT_NE(encoder_.AudioCipher(), nullptr);
    ASSERT_NE(encoder_.ExtraDataCipher(), nullptr);
    const int base = VideoPacketTypeBase(0, 2);
    // Decimated: the slices code skip frames in their tasks and seal them there.
    ASSERT_EQ(encoder_.EncodeFrame(0, false, true), 2);
    for (int i = 0; i < 2; ++i) ExpectSliceOpens(*encoder_.Slice(i), uint8_t(base + i), "slice task");
    // The capture queue is empty: the codec drops the frame and the front end replaces the
    // slices' frames by skip frames, sealed again with the plain types of the layout.
    ASSERT_GT(encoder_.EncodeFrame(0, false, false), 0);
    for (int i = 0; i < 2; ++i) ExpectSliceOpens(*encoder_.Slice(i), uint8_t(base + i), "replaced by skip frames");
    EXPECT_EQ(encoder_.Close(), 0);
  }
}

TEST_F(SealedStreamTest, ModeNoneSendsPlainPacketsWithoutCiphers) {
  UseMode(0);
  ASSERT_EQ(encoder_.Open(SealedTestFormat(1280, 720), 12, 0), 0);
  EXPECT_EQ(encoder_.AudioCipher(), nullptr);
  EXPECT_EQ(encoder_.Slice(0)->cipher, nullptr);
  ASSERT_EQ(encoder_.EncodeFrame(0, false, true), 2);
  EXPECT_EQ(encoder_.Slice(1)->packetType, VideoPacketTypeBase(0, 2) + 1);
}

TEST_F(SealedStreamTest, OpenFailsWhenEncryptionIsOnAndNoCipherCanBeHad) {
  UseMode(kGost15Mode);
  ASSERT_TRUE(RegisterCipherFactory(NoCipherFactory, kGost15Mode));
  LogCapture log;
  EXPECT_NE(encoder_.Open(SealedTestFormat(1280, 720), 12, 0), 0);
  EXPECT_EQ(encoder_.NumSlices(), 0);
  EXPECT_FALSE(log.Starting("5 VENC: Open : no cipher for the").empty());
  ASSERT_TRUE(RegisterCipherFactory(CreateGostCipher, kGost15Mode));
  EXPECT_EQ(encoder_.Open(SealedTestFormat(1280, 720), 12, 0), 0);
}

TEST_F(SealedStreamTest, ASliceDropsThePacketsWhoseSealFailsAndKeepsTheOthers) {
  UseMode(1);
  ASSERT_EQ(encoder_.Open(SealedTestFormat(1280, 720), 12, 0), 0);
  CEncSlice& slice = *encoder_.Slice(0);
  slice.cipher = std::make_unique<FailingTestCipher>(2);  // the second and fourth seal fail
  uint8_t* slots[4];
  for (int k = 0; k < 4; ++k) {
    slots[k] = slice.packets[k];
    slice.packetLengths[k] = 100;
    memset(slots[k], 0x10 + k, 100);
  }
  slice.packetCount = 4;
  const uint32_t failures = VideoFigures().sealFailures.load();
  LogCapture log;
  slice.SealPackets(72);
  EXPECT_EQ(VideoFigures().sealFailures.load(), failures + 2);
  EXPECT_LE(log.Starting("5 VENC: Sealing failed").size(), 1u) << "at most once a second";
  ASSERT_EQ(slice.packetCount, 2);
  EXPECT_EQ(slice.packetType, kSealedVideoPacketType);
  // The kept packets are the first and the third, in order; every slot still has one entry.
  EXPECT_EQ(slice.packets[0], slots[0]);
  EXPECT_EQ(slice.packets[1], slots[2]);
  EXPECT_EQ(slice.packets[0][100], 72) << "the plain type behind the payload";
  EXPECT_EQ(slice.packetLengths[0], 114);
  std::vector<uint8_t*> entries(slice.packets, slice.packets + 4);
  std::sort(entries.begin(), entries.end());
  std::sort(slots, slots + 4);
  EXPECT_TRUE(std::equal(entries.begin(), entries.end(), slots));

  // More packets than the codec may make: none of them goes out.
  slice.packetCount = zeml5::kMaxPackets + 1;
  slice.SealPackets(72);
  EXPECT_EQ(slice.packetCount, 0);

  // A slice without its cipher in an encrypted mode sends nothing.
  slice.cipher.reset();
  encoder_.EncodeFrame(0, false, true);
  EXPECT_EQ(slice.packetCount, 0);
  EXPECT_GT(encoder_.Slice(1)->packetCount, 0);
}

TEST_F(SealedStreamTest, DataPacketsSealWithTheirTypeInsideAndFitThePacketSize) {
  UseMode(3);
  std::unique_ptr<CBlockCipher> cipher(CreateStreamCipher());
  std::unique_ptr<CBlockCipher> peer(CreateStreamCipher());
  const int payloadLimit = EncryptedPayloadSize(kSealedTestPacketSize, GetEncryptionTrailerSize());
  const struct {
    uint8_t type;
    int length;
    uint8_t sealedType;
  } cases[] = {{0xA0, 300, kSealedAudioPacketType}, {0xBF, payloadLimit, kSealedAudioPacketType},
               {0x9F, 16, kSealedDataPacketType},   {35, 0, kSealedDataPacketType},
               {36, 15, kSealedDataPacketType},     {0xC0, payloadLimit, kSealedDataPacketType}};
  for (const auto& c : cases) {
    std::vector<uint8_t> payload(size_t(c.length));
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 29 + c.type);
    std::vector<uint8_t> sealed;
    EXPECT_EQ(SealDataPacket(*cipher, payload.data(), c.length, c.type, sealed), c.sealedType) << int(c.type);
    EXPECT_LE(sealed.size(), size_t(kSealedTestPacketSize));
    std::vector<uint8_t> opened(sealed.size());
    ASSERT_EQ(peer->Open(opened.data(), sealed.data(), uint32_t(sealed.size())), c.length + 1) << int(c.type);
    EXPECT_EQ(std::vector<uint8_t>(opened.begin(), opened.begin() + c.length), payload);
    EXPECT_EQ(opened[size_t(c.length)], c.type);
  }
}

TEST_F(SealedStreamTest, AFailedDataSealOrAMissingCipherSendsNothing) {
  UseMode(2);
  FailingTestCipher failing(1);
  const uint32_t failures = VideoFigures().sealFailures.load();
  const uint32_t sent = VideoFigures().packetsSent.load();
  const uint8_t payload[40] = {1, 2, 3};
  std::vector<uint8_t> sealed(8, 0xEE);
  EXPECT_EQ(SealDataPacket(failing, payload, 40, 0xA1, sealed), 0);
  EXPECT_TRUE(sealed.empty());
  EXPECT_FALSE(SendDataPacket(payload, 40, 0xA1, 0, &failing));
  EXPECT_FALSE(SendDataPacket(payload, 40, 0xA1, 0, nullptr)) << "no plaintext while encrypted";
  EXPECT_EQ(VideoFigures().sealFailures.load(), failures + 3);
  EXPECT_EQ(VideoFigures().packetsSent.load(), sent);
}

}  // namespace
