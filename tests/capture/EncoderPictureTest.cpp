/*
 * Puts fixed encoder settings in place, starts an encoder and a scripted device, and codes one
 * smooth picture over and over. The settings are process-wide, so TearDown puts values back after
 * closing the encoder and the front.
 */
#include "EncoderPictureTest.h"

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureInput.h"
#include "capture/FrameSetPool.h"
#include "control/AppState.h"
#include "framework/xml/Profile.h"

void EncoderPictureTest::SetUpPictures(uint32_t width, uint32_t height) {
  g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
  PacketPayloadSize.store(1400);
  TargetBitrateKbps.store(10000);
  codecBufferSizeSeconds.store(1.0);
  format_ = TestFormat(12);
  format_.width = width;
  format_.height = height;
  ASSERT_EQ(encoder_.Init(), 0);
  Open(&device_, 4, format_);
  FillSmoothPicture(&picture_, format_);
}

void EncoderPictureTest::TearDown() {
  encoder_.Close();
  CaptureFrontTest::TearDown();
  picture_.FreeBuffer();
  // store_ dies with the fixture, so the global section must let go of it here.
  g_ProfSect.Attach(nullptr, nullptr, nullptr);
  ChainCodecSettings() = CodecSettings{};
  TargetBitrateKbps.store(3000);
  codecBufferSizeSeconds.store(1.0);
  VideoFigures().forceIntra.store(0);
}

int EncoderPictureTest::EncodeQueuedPicture(int frame) {
  CapReleaseQueuedFrame();
  EXPECT_EQ(input().OnVideoFrame(&picture_, nullptr, frame * 0.04), kCapFrameQueued);
  return encoder_.EncodeFrame(0, false, false);
}
