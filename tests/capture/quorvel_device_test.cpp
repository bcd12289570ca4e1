#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "QuorvelTestSupport.h"
#include "capture/quorvel/QuorvelDriver.h"
#include "common/ChildProcess.h"
#include "common/LogCapture.h"
#include "common/PrivateShm.h"
#include "frames/CapFrame.h"

namespace {

class QuorvelDevice : public ::testing::Test {
 protected:
  // Connected, one 'UYVY' picture posted and capture started; the first picture taken.
  void Stream() {
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.Connect());
    ASSERT_TRUE(link.PostPicture(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 1)));
    link.device->Step();
    ASSERT_EQ(link.Start(), kCapStarted);
  }
  // Posts and steps once; the step's deliveries.
  void PostAndStep(VideoPack pack, const std::vector<uint8_t>& picture, uint32_t command = 3) {
    ASSERT_TRUE(link.PostPicture(pack, picture, command));
    link.device->Step();
  }

  QuorLinkFixture link;
  LogCapture log;
};

std::string QuorObjectPath(const std::string& prefix, const char* format, int index) {
  char name[128];
  snprintf(name, sizeof(name), format, prefix.c_str(), index);
  return std::string("/dev/shm") + name;
}

TEST_F(QuorvelDevice, ObjectsAreCreatedForEverybodyWithTheirSizesAndHeader) {
  const mode_t previous = umask(022);
  const bool opened = link.Open();
  umask(previous);
  ASSERT_TRUE(opened);
  struct stat status {};
  ASSERT_EQ(stat(QuorObjectPath(link.prefix, quor::kCommandName, 0).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 16384);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
  ASSERT_EQ(stat(QuorObjectPath(link.prefix, quor::kSlotName, 1).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 70795264);
  EXPECT_EQ(status.st_mode & 0777, 0666u);
  ASSERT_EQ(stat(QuorObjectPath(link.prefix, quor::kBlockName, 0).c_str(), &status), 0);
  EXPECT_EQ(status.st_size, 770048);
  EXPECT_NE(stat(QuorObjectPath(link.prefix, quor::kSlotName, 2).c_str(), &status), 0);
  const quor::Region& command = link.device->CommandRegion();
  EXPECT_EQ(quor::LoadWord(command, 0), 0x03765651u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffSlotCount), 2u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffBlockCount), 1u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffLog), 10224u);
  EXPECT_TRUE(log.Contains("QUOR: Empty link opened"));
}

TEST_F(QuorvelDevice, AnObjectOfAnotherUserIsReplacedByTheEncodersOwn) {
  char name[128];
  snprintf(name, sizeof(name), quor::kSlotName, link.prefix.c_str(), 0);
  const ChildResult child = RunInChild([&] {
    if (!DropToUnprivilegedUser()) _exit(3);
    const int fd = shm_open(name, O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ftruncate(fd, 4096) != 0) _exit(4);
  });
  if (!child.exited || child.status != 0) GTEST_SKIP() << "no unprivileged user here: " << child.output;
  ASSERT_TRUE(link.Open());
  struct stat status {};
  ASSERT_EQ(stat(QuorObjectPath(link.prefix, quor::kSlotName, 0).c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, geteuid());
  EXPECT_EQ(status.st_mode & 0777, 0666u);
  EXPECT_EQ(status.st_size, 70795264);
}

TEST_F(QuorvelDevice, StartIsRefusedUntilTheWriterIsConnectedAndActive) {
  ASSERT_TRUE(link.Open());
  EXPECT_EQ(link.Start(), kCapStartNoSignal);
  EXPECT_TRUE(log.Contains("Start rejected due no Plugin connected"));
  ASSERT_TRUE(link.Connect());
  EXPECT_TRUE(log.Contains("New Connection accepted AVID#00001235"));
  EXPECT_EQ(link.Start(), kCapStartNoSignal);
  EXPECT_TRUE(log.Contains("Start rejected due Plugin AVID#00001235 not Active (unknown format)"));
  EXPECT_EQ(link.device->GetFormat(nullptr, nullptr, nullptr), kCapNothingConnected);
  // Posts without a picture announce no format: the device's own is no input's.
  for (uint32_t command : {quor::kCommandRepeat, quor::kCommandNewFrame}) {
    ASSERT_TRUE(link.writer->PostCommand(command, link.descriptor, 1000));
    link.device->Step();
  }
  EXPECT_FALSE(link.device->IsActive());
  EXPECT_EQ(link.device->GetFormat(nullptr, nullptr, nullptr), kCapNothingConnected);
  EXPECT_EQ(link.Start(), kCapStartNoSignal);
  ASSERT_TRUE(link.PostPicture(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 1)));
  link.device->Step();
  VideoFrameFormat format;
  ASSERT_EQ(link.device->GetFormat(nullptr, &format, nullptr), kCapSignalPresent);
  EXPECT_EQ(format.width, 64u);
  EXPECT_EQ(format.height, 16u);
  EXPECT_EQ(format.rate, 25000);
  EXPECT_EQ(link.Start(), kCapStarted);
  EXPECT_STREQ(link.device->GetVendorName(), "Quorvel AVID");
}

TEST_F(QuorvelDevice, PicturesAreCopiedOutAndTheSlotFreedRepeatsShareTheHeldPicture) {
  Stream();
  const auto picture = QuorTestPicture(kVideoPackUYVY, 64, 16, 5);
  PostAndStep(kVideoPackUYVY, picture);
  auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].state, 2);
  EXPECT_EQ(deliveries[0].pack, kVideoPackUYVY);
  EXPECT_EQ(deliveries[0].rowBytes, 128u);
  EXPECT_EQ(deliveries[0].picture, picture);
  EXPECT_DOUBLE_EQ(deliveries[0].time, link.postTimeMs * 0.001);
  for (int i = 0; i < link.writer->SlotCount(); ++i) EXPECT_EQ(quor::LoadWord(link.writer->Slot(i), 0), 0u);
  // A repeat with a frame delivers the held picture and frees the posted one unread; so does a
  // post without a picture.
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 9), quor::kCommandRepeat);
  ASSERT_TRUE(link.writer->PostCommand(quor::kCommandNewFrame, link.descriptor, 2000));
  link.device->Step();
  deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 3u);
  EXPECT_EQ(deliveries[1].picture, picture);
  EXPECT_EQ(deliveries[2].picture, picture);
  EXPECT_EQ(deliveries[1].address, deliveries[0].address);
  EXPECT_TRUE(link.callback->Events().empty());
}

TEST_F(QuorvelDevice, FrameSetsThatOwnPlanarPicturesGiveThemBackWhenTheRecordIsBuilt) {
  Stream();
  VideoFrameFormat planar = link.device->CurrentFormat();
  planar.bits = 12;
  link.callback->AllocatePlanarSets(planar);
  const auto picture = QuorTestPicture(kVideoPackUYVY, 64, 16, 8);
  PostAndStep(kVideoPackUYVY, picture);
  ASSERT_TRUE(link.writer->PostPicture(3, link.descriptor, kVideoPackUYVY, picture.data(), 10, 5000));
  link.device->Step();
  const auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[0].picture, picture);
  EXPECT_EQ(deliveries[1].picture, picture);
  // The leak checker of the sanitizer build sees a planar block dropped without being freed.
}

TEST_F(QuorvelDevice, SteadyIntakeReusesPictureBuffers) {
  Stream();
  for (int i = 0; i < 20; ++i) PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, i));
  EXPECT_EQ(link.callback->Deliveries().size(), 20u);
  EXPECT_LE(link.device->Pool().Allocations(), 4u);
}

TEST_F(QuorvelDevice, ASizeChangeEndsCaptureWithEventsThreeAndFiveAPackChangeWhileStreamingDoesNot) {
  Stream();
  link.callback->streaming = 1;
  PostAndStep(kVideoPackRGBA, QuorTestPicture(kVideoPackRGBA, 64, 16, 3));
  EXPECT_TRUE(link.callback->Events().empty());
  auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].pack, kVideoPackRGBA);
  EXPECT_EQ(link.device->CurrentFormat().model, 1);
  link.descriptor.width = 32;
  PostAndStep(kVideoPackRGBA, QuorTestPicture(kVideoPackRGBA, 32, 16, 3));
  EXPECT_EQ(link.callback->Events(), (std::vector<int>{kCapEventFormatChanged, kCapEventStopped}));
  EXPECT_FALSE(link.device->IsCapturing());
  EXPECT_EQ(link.callback->Deliveries().size(), 1u);
  EXPECT_TRUE(log.Contains("Input Format changed (event#2) packing: RGBA"));
  for (int i = 0; i < link.writer->SlotCount(); ++i) EXPECT_EQ(quor::LoadWord(link.writer->Slot(i), 0), 0u);
  EXPECT_EQ(link.Start(), kCapStarted);
  PostAndStep(kVideoPackRGBA, QuorTestPicture(kVideoPackRGBA, 32, 16, 4));
  EXPECT_EQ(link.callback->Deliveries().size(), 2u);
}

// A picture the encoder cannot code is refused like any bad post: its slot is freed, the format in
// use stays (no event, no rebuild) and the pictures after it are taken as before. Each refused
// size is named once at once; the same refusal again waits 5 s for its next line.
TEST_F(QuorvelDevice, APictureTheEncoderCannotCodeIsRefusedAndTheFormatInUseGoesOn) {
  Stream();
  link.descriptor.width = 2;
  link.descriptor.height = 720;
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 2, 720, 1));
  EXPECT_TRUE(link.callback->Events().empty());
  EXPECT_TRUE(link.callback->Deliveries().empty());
  EXPECT_TRUE(link.device->IsCapturing());
  const std::string refusal = "4 QUOR: Post dropped (picture the encoder cannot code: 2x720, narrower than 16 pixels)";
  EXPECT_EQ(log.Starting(refusal + ": slot ").size(), 1u);
  EXPECT_EQ(log.Starting("4 QUOR: Post dropped").size(), 1u);
  for (int i = 0; i < link.writer->SlotCount(); ++i) EXPECT_EQ(quor::LoadWord(link.writer->Slot(i), 0), 0u);
  VideoFrameFormat format;
  ASSERT_EQ(link.device->GetFormat(nullptr, &format, nullptr), kCapSignalPresent);
  EXPECT_EQ(format.width, 64u);
  EXPECT_EQ(format.height, 16u);
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 2, 720, 2));
  EXPECT_EQ(log.Starting("4 QUOR: Post dropped (picture the encoder cannot code: 2x720,").size(), 1u);
  link.descriptor.width = 1000;
  link.descriptor.height = 480;
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 1000, 480, 3));
  EXPECT_EQ(log.Starting("4 QUOR: Post dropped (picture the encoder cannot code: 1000x480, a width the codec codes "
                         "only cut").size(),
            1u);
  link.descriptor.width = 64;
  link.descriptor.height = 16;
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 4));
  EXPECT_TRUE(link.callback->Events().empty());
  EXPECT_EQ(link.callback->Deliveries().size(), 1u);
  link.descriptor.width = 2;
  link.descriptor.height = 720;
  QuorTestAdvance(5.0);
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 2, 720, 5));
  EXPECT_EQ(log.Starting("4 QUOR: Post dropped (picture the encoder cannot code: 2x720,").size(), 2u);
}

// A writer whose pictures are all refused announces no format: it is not active, the chain hears
// nothing and reads no input. The required format's size and rate words name the nearest format
// the encoder codes (a 486-line picture keeps its height when the 480 lines taken of it fit), and
// the device's refusal text says why; a picture that is taken puts its own size and rate there, as
// posted, and ends the refusal. So does two seconds' silence.
TEST_F(QuorvelDevice, AWritersRefusedPicturesAnnounceNothingAndTheRequiredFormatNamesWhatIsCoded) {
  struct Case {
    uint32_t width, height, rate;
    uint32_t askedSize, askedRate;
    const char* refusal;
  };
  const Case cases[] = {
      {1000, 480, 25000, 9600480, 25000,
       "Quorvel REFUSED: 1000x480 at 25.000 fps, a width the codec codes only cut (its widths are multiples of 16 "
       "from its table); it codes 960x480 at 25.000 fps"},
      {1000, 486, 29970, 9600486, 29970, "Quorvel REFUSED: 1000x486 at 29.970 fps, a width the codec codes only cut"},
      {2, 720, 25000, 160720, 25000, "Quorvel REFUSED: 2x720 at 25.000 fps, narrower than 16 pixels"},
      {64, 17, 25000, 640016, 25000, "Quorvel REFUSED: 64x17 at 25.000 fps, an odd number of rows"},
      {64, 16, 500, 640016, 1000, "Quorvel REFUSED: 64x16 at 0.500 fps, frame rate outside 1..240 fps"},
  };
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Connect());
  const quor::Region& command = link.device->CommandRegion();
  const uint32_t defaultSize = quor::LoadWord(command, quor::kOffRequired);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refusal);
    link.descriptor.width = c.width;
    link.descriptor.height = c.height;
    link.descriptor.rate = c.rate;
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(link.writer->PostCommand(quor::kCommandRepeat, link.descriptor, 1000));
      link.device->Step();
      PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, c.width, c.height, i));
    }
    EXPECT_FALSE(link.device->IsActive());
    EXPECT_EQ(link.device->GetFormat(nullptr, nullptr, nullptr), kCapNothingConnected);
    EXPECT_EQ(link.Start(), kCapStartNoSignal);
    EXPECT_EQ(quor::LoadWord(command, quor::kOffRequired), c.askedSize);
    EXPECT_EQ(quor::LoadWord(command, quor::kOffRequired + 4), c.askedRate);
    char text[256];
    EXPECT_GT(link.device->InputRefusalText(text, sizeof(text)), 0);
    EXPECT_EQ(std::string(text).rfind(c.refusal, 0), 0u) << text;
  }
  EXPECT_TRUE(link.callback->Events().empty());
  EXPECT_TRUE(link.callback->Deliveries().empty());
  EXPECT_FALSE(log.Contains("Input Format changed"));
  // A picture that is taken.
  link.descriptor = QuorStreamDescriptor{};
  link.descriptor.width = 64;
  link.descriptor.height = 486;
  link.descriptor.rate = 25000;
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 486, 1));
  EXPECT_TRUE(link.device->IsActive());
  EXPECT_EQ(quor::LoadWord(command, quor::kOffRequired), 640486u);
  EXPECT_EQ(quor::LoadWord(command, quor::kOffRequired + 4), 25000u);
  char text[256];
  EXPECT_EQ(link.device->InputRefusalText(text, sizeof(text)), 0);
  EXPECT_STREQ(text, "");
  // Refused again, then silent.
  link.descriptor.width = 1000;
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 1000, 486, 2));
  EXPECT_TRUE(link.device->IsActive());
  EXPECT_GT(link.device->InputRefusalText(text, sizeof(text)), 0);
  QuorTestAdvance(2.1);
  link.device->Step();
  EXPECT_EQ(link.device->InputRefusalText(text, sizeof(text)), 0);
  // A writer that disconnects takes its format with it: the next one starts from the encoder's.
  link.writer->Disconnect();
  link.device->Step();
  EXPECT_EQ(quor::LoadWord(command, quor::kOffRequired), defaultSize);
}

// The chain read the format before the writer's first post and starts capture after it: the start
// reports the change with events 3 and 5 so that the chain is rebuilt for the pictures' format;
// a start after the chain read the new format reports nothing.
TEST_F(QuorvelDevice, AFormatChangeAfterTheChainReadTheFormatIsReportedAtTheStart) {
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Connect());
  EXPECT_EQ(link.device->GetFormat(nullptr, nullptr, nullptr), kCapNothingConnected);
  PostAndStep(kVideoPackRGBA, QuorTestPicture(kVideoPackRGBA, 64, 16, 1));
  EXPECT_EQ(link.Start(), kCapStarted);
  EXPECT_EQ(link.callback->Events(), (std::vector<int>{kCapEventFormatChanged, kCapEventStopped}));
  EXPECT_FALSE(link.device->IsCapturing());
  EXPECT_TRUE(log.Contains("Input Format changed before the capture start, New Fmt 64x16"));
  VideoFrameFormat format;
  ASSERT_EQ(link.device->GetFormat(nullptr, &format, nullptr), kCapSignalPresent);
  EXPECT_EQ(format.model, 1);
  EXPECT_EQ(link.Start(), kCapStarted);
  EXPECT_TRUE(link.device->IsCapturing());
  EXPECT_EQ(link.callback->Events().size(), 2u);
  PostAndStep(kVideoPackRGBA, QuorTestPicture(kVideoPackRGBA, 64, 16, 2));
  EXPECT_EQ(link.callback->Deliveries().size(), 1u);
}

TEST_F(QuorvelDevice, A486LinePictureIsDeliveredAs480LinesFromTheSecondStoredRow) {
  link.descriptor.height = 486;
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.Connect());
  const auto picture = QuorTestPicture(kVideoPackUYVY, 64, 486, 11);
  PostAndStep(kVideoPackUYVY, picture);
  ASSERT_EQ(link.Start(), kCapStarted);
  PostAndStep(kVideoPackUYVY, picture);
  auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 1u);
  EXPECT_EQ(deliveries[0].height, 480u);
  EXPECT_EQ(link.device->Crop(), 1);
  EXPECT_EQ(deliveries[0].picture, std::vector<uint8_t>(picture.begin() + 128, picture.begin() + 128 + 480 * 128));
}

TEST_F(QuorvelDevice, AShortSlotGivesTheFrameBackAndDeliversTheHeldPicture) {
  Stream();
  const auto first = QuorTestPicture(kVideoPackUYVY, 64, 16, 2);
  PostAndStep(kVideoPackUYVY, first);
  // The writer's count covers only half the picture.
  ASSERT_TRUE(link.writer->PostPicture(3, link.descriptor, kVideoPackUYVY, first.data(), first.size() / 2, 5000));
  link.device->Step();
  auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 2u);
  EXPECT_EQ(deliveries[1].state, 2);
  EXPECT_EQ(deliveries[1].picture, first);
}

TEST_F(QuorvelDevice, SilenceGivesEmptyFramesThenSignalLossAfterTwoSeconds) {
  Stream();
  for (int i = 0; i < 15; ++i) {
    QuorTestAdvance(0.1);
    link.device->Step();
  }
  EXPECT_TRUE(link.device->IsActive());
  EXPECT_GE(link.callback->EmptyFrames().size(), 10u);
  EXPECT_TRUE(link.callback->Events().empty());
  EXPECT_TRUE(log.Contains("QUOR: No activity, DROP  TS"));
  for (int i = 0; i < 6; ++i) {
    QuorTestAdvance(0.1);
    link.device->Step();
  }
  EXPECT_FALSE(link.device->IsActive());
  EXPECT_EQ(link.callback->Events(), std::vector<int>{kCapEventSignalLost});
  EXPECT_TRUE(log.Contains("set to Inactive"));
}

// A writer that stalls for more than two frame periods gets an empty frame stamped past the posts
// it then catches up with: those are handed on just after the empty frame, so that the times
// handed to the capture front never run backwards and no picture is lost. A writer whose clock
// starts again is followed with its own times.
TEST_F(QuorvelDevice, PostsThatAnEmptyFrameOvertookFollowItTimesNeverRunBackwards) {
  Stream();
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 2));  // time 1.080
  QuorTestAdvance(0.05);
  link.device->Step();
  QuorTestAdvance(0.05);
  link.device->Step();
  const std::vector<double> empty = link.callback->EmptyFrames();
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_NEAR(empty[0], 1.18, 1e-9);
  for (int seed : {3, 4, 5}) PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, seed));
  auto deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 4u);
  const double expected[] = {1.08, 1.181, 1.182, 1.2};  // 1.120 and 1.160 came after the empty frame
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(deliveries[i].time, expected[i], 1e-9) << i;
    if (i > 0) {
      EXPECT_EQ(deliveries[i].picture, QuorTestPicture(kVideoPackUYVY, 64, 16, int(i) + 2)) << i;
    }
  }
  EXPECT_TRUE(log.Contains("QUOR: Late post TS 1.120 handed on as TS 1.181, after the empty frames"));
  for (int i = 0; i < link.writer->SlotCount(); ++i) EXPECT_EQ(quor::LoadWord(link.writer->Slot(i), 0), 0u);
  // The writer's clock starts again below the empty frame's time.
  link.postTimeMs = 460;
  for (int seed : {6, 7}) PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, seed));
  deliveries = link.callback->Deliveries();
  ASSERT_EQ(deliveries.size(), 6u);
  EXPECT_NEAR(deliveries[4].time, 0.5, 1e-9);
  EXPECT_NEAR(deliveries[5].time, 0.54, 1e-9);
}

TEST_F(QuorvelDevice, ASecondWriterIsAcceptedOnlyAfterTwoSecondsOfSilence) {
  Stream();
  QuorWriter second(&link.mapper, link.prefix, quor::kTagAvid, 0x777);
  EXPECT_EQ(second.Poll(), QuorWriter::kAsking);
  QuorTestAdvance(1.5);
  link.device->Step();
  EXPECT_EQ(second.Poll(), QuorWriter::kAsking);
  QuorTestAdvance(0.6);
  // The timeout clears the connect record with the acceptance's activity; the waiting writer
  // asks again and is then preferred.
  link.device->Step();
  EXPECT_TRUE(log.Contains("set to Inactive"));
  EXPECT_EQ(second.Poll(), QuorWriter::kAsking);
  link.device->Step();
  EXPECT_TRUE(log.Contains("drop connection due new pending request"));
  EXPECT_TRUE(log.Contains("Pending   Plugin AVID#00000777"));
  EXPECT_EQ(second.Poll(), QuorWriter::kAsking);
  link.device->Step();
  EXPECT_EQ(second.Poll(), QuorWriter::kConnected);
  EXPECT_NE(link.writer->Poll(), QuorWriter::kConnected);
}

TEST_F(QuorvelDevice, PostsOfAnotherWriterAreDroppedAndDisconnectFreesEverything) {
  Stream();
  const quor::Region& command = link.device->CommandRegion();
  quor::StoreWord(command, quor::kOffAcceptedId, 0x999);
  PostAndStep(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 2));
  EXPECT_TRUE(log.Contains("BAD PLUG ID"));
  EXPECT_TRUE(link.callback->Deliveries().empty());
  for (int i = 0; i < link.writer->SlotCount(); ++i) EXPECT_EQ(quor::LoadWord(link.writer->Slot(i), 0), 0u);
  quor::StoreWord(command, quor::kOffAcceptedId, 0x1235);
  link.writer->Disconnect();
  link.device->Step();
  EXPECT_EQ(quor::LoadWord(command, quor::kOffAcceptedTag), 0u);
  EXPECT_FALSE(link.device->IsActive());
  EXPECT_EQ(link.callback->Events(), std::vector<int>{kCapEventSignalLost});
}

TEST_F(QuorvelDevice, SoundIsTakenWithItsChannelsAndTheBlockFreed) {
  Stream();
  std::vector<int16_t> samples(2 * 480);
  for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(i * 3 - 700);
  ASSERT_TRUE(link.writer->PostSound(samples.data(), 2, 480, 48000, 1234));
  link.device->Step();
  EXPECT_EQ(link.callback->Samples(), samples);
  EXPECT_EQ(quor::LoadWord(link.device->CommandRegion(), quor::kOffSound), 0u);
  ASSERT_TRUE(link.writer->PostSound(samples.data(), 2, 480, 48000, 1254));
}

TEST_F(QuorvelDevice, ReopeningWithTheSameCountsRaisesThePageIdAndTheWriterRemaps) {
  link.profile.SetString("KV_HD_ENCODER", "QuorUnlink", "0");
  Stream();
  const uint32_t page = link.writer->PageId();
  link.device->StopCapture();
  link.device->TransportDestroy();
  EXPECT_TRUE(log.Contains("Hold Shared memory"));
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(log.Contains("Change PageId"));
  ASSERT_TRUE(link.Connect());
  EXPECT_EQ(link.writer->PageId(), page + 1);
  // Another count clears the acceptance: the writer asks again and is accepted again.
  EXPECT_FALSE(link.device->NeedsReopen());
  link.profile.SetString("KV_HD_ENCODER", "QuorvelVideoBlocks", "3");
  EXPECT_TRUE(link.device->NeedsReopen());
  link.device->TransportDestroy();
  ASSERT_TRUE(link.Open());
  EXPECT_TRUE(log.Contains("Change buffers count V:2 -> 3 A:1 -> 1"));
  EXPECT_EQ(link.writer->Poll(), QuorWriter::kAsking);
  ASSERT_TRUE(link.Connect());
  EXPECT_EQ(link.writer->SlotCount(), 3);
}

TEST_F(QuorvelDevice, CloseWithUnlinkRemovesTheObjects) {
  Stream();
  link.device->CloseDevice();
  EXPECT_TRUE(log.Contains("Unlink Shared memory"));
  struct stat status {};
  EXPECT_NE(stat(QuorObjectPath(link.prefix, quor::kCommandName, 0).c_str(), &status), 0);
  EXPECT_NE(stat(QuorObjectPath(link.prefix, quor::kSlotName, 0).c_str(), &status), 0);
  EXPECT_EQ(link.writer->Poll(), QuorWriter::kOffline);
}

TEST_F(QuorvelDevice, AnObjectTruncatedUnderTheEncoderGivesABrokenLinkAndAReopen) {
  Stream();
  ASSERT_TRUE(link.PostPicture(kVideoPackUYVY, QuorTestPicture(kVideoPackUYVY, 64, 16, 2)));
  char name[128];
  snprintf(name, sizeof(name), quor::kSlotName, link.prefix.c_str(), 1);
  const int fd = shm_open(name, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 0), 0);
  close(fd);
  char commandName[128];
  snprintf(commandName, sizeof(commandName), quor::kCommandName, link.prefix.c_str());
  const int commandFd = shm_open(commandName, O_RDWR, 0);
  ASSERT_GE(commandFd, 0);
  ASSERT_EQ(ftruncate(commandFd, 0), 0);
  close(commandFd);
  link.device->Step();
  EXPECT_TRUE(log.Contains("reopen the link"));
  EXPECT_TRUE(link.device->IsOpen());
  EXPECT_EQ(quor::LoadWord(link.device->CommandRegion(), 0), quor::kMagic);
  // The writer notices, attaches again and is accepted.
  ASSERT_TRUE(link.Connect());
}

// In a child with a /dev/shm of its own, filled up before the link is set up: the header writes
// fault, the device logs a broken link and retries once a second without dying of SIGBUS, and
// opens the link once there is room again.
TEST(QuorvelFullMemory, AFullTmpfsGivesABrokenLinkThatReopensOnceThereIsRoom) {
  const ChildResult child = RunInChild([] {
    std::string reason;
    if (!EnterPrivateShm(&reason, 4)) _exit(3);
    LogCapture log;
    QuorLinkFixture link;
    const int filler = open("/dev/shm/filler", O_WRONLY | O_CREAT, 0600);
    std::vector<uint8_t> block(65536, 1);
    while (write(filler, block.data(), block.size()) > 0) {
    }
    close(filler);
    link.Open();
    link.device->Step();
    if (!log.Contains("Shared memory fault")) _exit(4);
    QuorTestAdvance(0.5);
    link.device->Step();
    QuorTestAdvance(0.6);
    link.device->Step();
    unlink("/dev/shm/filler");
    QuorTestAdvance(1.1);
    link.device->Step();
    if (!link.device->IsOpen() || quor::LoadWord(link.device->CommandRegion(), 0) != quor::kMagic) _exit(5);
    link.device->Step();
    if (!link.Connect()) _exit(6);
    _exit(0);
  });
  if (child.exited && child.status == 3) GTEST_SKIP() << "no private /dev/shm here";
  EXPECT_TRUE(child.exited) << "signal " << child.signal;
  EXPECT_EQ(child.status, 0) << child.output;
}

// (The registration order, file source first, shows in the encoder's probe lines: the black-box
// test of the link checks it.)
TEST(QuorvelDriverRegistry, TheDriverProbesOneDevicePlugin0) {
  CQuorDrv* driver = QuorvelDriver();
  EXPECT_STREQ(driver->GetCode(), "QUOR");
  EXPECT_STREQ(driver->GetName(), "Quorvel");
  // The program's driver keeps its device for good, so its settings live as long.
  static MemoryProfile profile;
  static CProfSect section(&profile);
  EXPECT_EQ(driver->Probe(&section), 1);
  ASSERT_EQ(driver->GetDeviceCount(), 1);
  CCapDev* device = driver->GetDevice(0);
  ASSERT_NE(device, nullptr);
  EXPECT_STREQ(device->GetDeviceName(), "Plugin0");
  EXPECT_STREQ(device->GetDriverCode(), "QUOR");
  EXPECT_STREQ(device->GetVendorName(), "QUORVEL Plugin");
  EXPECT_EQ(device->FramesNeedRelease(), 1);
  EXPECT_EQ(device->CheckVideoInput(kCapInputAuto), 1);
  EXPECT_EQ(device->CheckVideoInput(0), 0);
}

}  // namespace
