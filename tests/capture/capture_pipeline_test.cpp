/*
 * Runs the choice of capture formats, the start of capture and the opening of a device against a
 * scripted device, so the results do not depend on hardware. A test writes settings into a memory
 * store through g_ProfSect, sets the device's answers and calls CaptureSelectFormat; then it reads
 * g_CaptureFormats, the CaptureFront() conversion and decimation, the log and the store. Storing
 * the opened format and starting capture come after a selection. Settings, formats, front and
 * current device are shared state, which the fixture sets up and clears around each test. The open
 * tests let the driver registry supply the device instead of making it current themselves.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "capture/CaptureDriver.h"
#include "capture/CaptureFront.h"
#include "capture/CapturePipeline.h"
#include "common/Eventually.h"
#include "common/LogCapture.h"
#include "common/PictureReaders.h"
#include "common/MemoryProfile.h"
#include "common/TempDir.h"
#include "framework/xml/Profile.h"
#include "frames/Preview.h"

namespace {

// A device that reports a format and accepts what it is told to.
class FormatDevice : public CCapDev {
 public:
  const char* GetDriverCode() override { return "FAKE"; }
  const char* GetDeviceName() override { return "dev"; }
  // A nonzero answer makes the next CaptureOpen close the device and open it again, as the first
  // open test expects.
  int NeedsReopen() override { return reopen; }
  int OpenDevice(int) override {
    // Counted before the result is known, so a refused opening counts as well.
    opens += 1;
    return openResult;
  }
  void CloseDevice() override { closes += 1; }
  int SetRequiredFormat(const VideoFrameFormat* format, const CapAudioFormat* audio) override {
    // Both pointers are read without a check, so the caller has to pass both formats. Only the
    // last request is kept.
    required = *format;
    requiredAudio = *audio;
    return 0;
  }
  int GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat* audio) override {
    // A caller may pass null for what it does not want. The outputs are filled even when
    // formatResult reports no signal, so the caller has to go by the result and not by the picture
    // size it gets.
    if (input) *input = 1;
    if (format) *format = detected;
    if (audio) *audio = capability;
    return formatResult;
  }
  // An otherwise unused number, so that finding 4 under video_source shows that it came from the
  // device.
  int GetVideoSource() override { return 4; }
  int AcceptFormat(const VideoFrameFormat* format) override {
    offers.push_back(*format);
    // An offer is accepted only where it differs from the detected format in a property whose flag
    // is set. With acceptRate, 12500 against a detected 25000 gives 1, but an offer of 25000 gives
    // 0. With both flags clear every offer is refused, and the chain has to scale or decimate
    // itself.
    return (acceptRate && format->rate != detected.rate) ||
                   (acceptSize && format->width != detected.width)
               ? 1
               : 0;
  }
  // The callback is ignored, so a successful start delivers no pictures. The formats are copied
  // for the test to compare afterwards.
  int StartCapture(CCapCallBack*, const VideoFrameFormat* format, const CapAudioFormat* audio, int options) override {
    started = *format;
    startedAudio = *audio;
    startOptions = options;
    return startResult;
  }

  VideoFrameFormat detected;
  // The first value is a mask of rates: 0x60 sets bits 5 and 6. Bit 5 alone yields 44100 Hz in the
  // sound test, while with both bits the tests expect 48000. Two channels and 16 bits follow.
  CapAudioFormat capability{0x60, 2, 16};
  int formatResult = kCapSignalPresent;
  bool acceptRate = false;
  bool acceptSize = false;
  int startResult = kCapStarted;
  int openResult = 1;
  int reopen = 0;
  int opens = 0;
  int closes = 0;
  // Starts at -1 so that a start that was not reached differs from one with no options.
  int startOptions = -1;
  VideoFrameFormat required, started;
  CapAudioFormat requiredAudio, startedAudio;
  std::vector<VideoFrameFormat> offers;
};

// Offers one device that it does not own, so the device has to outlive the driver and its
// registration.
class FakeDriver : public CCapDrv {
 public:
  explicit FakeDriver(CCapDev* device) : device_(device) {}
  int Available() override { return 1; }
  const char* GetCode() override { return "FAKE"; }
  const char* GetName() override { return "Fake"; }
  int Probe(CProfSect*) override { return 1; }
  void UpdateDevices() override {}
  int GetDeviceCount() override { return 1; }
  CCapDev* GetDevice(int index) override { return index == 0 ? device_ : nullptr; }

 private:
  CCapDev* device_;
};

VideoFrameFormat Hd1080i25() {
  VideoFrameFormat format;
  format.width = 1920;
  format.height = 1080;
  // Rates are in thousandths of a frame per second. 25000 interlaced is 25 frames or 50 fields,
  // which the log prints as 1080i50.
  format.rate = 25000;
  format.interlaced = 1;
  format.sampling = 1;
  format.bits = 10;
  format.colorimetry = 1;
  format.range = 1;
  format.transfer = 0;
  return format;
}

class CapturePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Attached before anything else, because Set and the code under test both reach the store
    // through this section.
    g_ProfSect.Attach(&store_, "KV_HD_ENCODER", nullptr);
    device_.detected = Hd1080i25();
    CapSetCurrentDevice(&device_);
  }
  void TearDown() override {
    // The device and the store are members of the fixture and go with it, while the pointers to
    // them are held globally. They are detached here so that the next test does not start with
    // pointers to destroyed objects.
    CapSetCurrentDevice(nullptr);
    CaptureFront().decimation.store(0);
    CaptureFront().dolbyMode.store(0);
    ConvertDescReset(&CaptureFront().convert);
    g_ProfSect.Attach(nullptr, nullptr, nullptr);
    g_CaptureFormats = CaptureFormats{};
  }
  void Set(const char* key, const char* value) { g_ProfSect.SetString(key, value); }
  // Returns a marker for a missing key, so that a test can tell a key that was not written from
  // one holding empty text. The local copy of the values keeps the iterator valid until the text
  // is returned.
  std::string Stored(const std::string& key) {
    const auto values = store_.Values();
    const auto found = values.find("KV_HD_ENCODER\\" + key);
    return found != values.end() ? found->second : "<absent>";
  }

  MemoryProfile store_;
  FormatDevice device_;
  LogCapture log_;
};

TEST_F(CapturePipelineTest, WithoutAValidInputTheStreamComesFromTheSettings) {
  device_.formatResult = kCapNoSignal;
  // Neither value has the stored form, which looks like 19201080 and 25000. The expected result is
  // therefore the default of 1920x1080 at 29970, not 720 lines at 50.
  Set("video_type", "720");
  Set("video_rate", "50");
  CaptureSelectFormat();
  const CaptureFormats& formats = g_CaptureFormats;
  EXPECT_EQ(log_.Count("3 CAPT: Capture reports no valid detected"), 1);
  EXPECT_EQ(formats.stream.width, 1920u);
  EXPECT_EQ(formats.stream.height, 1080u);
  EXPECT_EQ(formats.stream.rate, 29970);
  EXPECT_EQ(formats.stream.interlaced, 1);  // 1080 lines at 29.97
  EXPECT_EQ(formats.input.width, 1920u);   // the input becomes the stream
  // The device would answer 4, but without a valid input that answer must not be taken over.
  EXPECT_EQ(formats.videoSource, 0);
  EXPECT_EQ(Stored("video_type"), "720");  // nothing stored without an input
}

// A stored size the encoder cannot code (as an earlier version stored a forged link post's) counts
// as the default, as a value below 10000 does, and stays stored until an input opens.
TEST_F(CapturePipelineTest, AStoredSizeTheEncoderCannotCodeCountsAsTheDefault) {
  device_.formatResult = kCapNoSignal;
  // A stored size is the width times 10000 plus the height, so 20720 splits into 2 and 720. The
  // log line below names it as 2x720.
  Set("video_type", "20720");
  Set("video_rate", "25000");
  CaptureSelectFormat();
  const CaptureFormats& formats = g_CaptureFormats;
  EXPECT_EQ(formats.stream.width, 1920u);
  EXPECT_EQ(formats.stream.height, 1080u);
  EXPECT_EQ(formats.stream.rate, 25000);
  EXPECT_EQ(log_.Count("4 CAPT: Stored size 2x720 cannot be coded (narrower than 16 pixels), 1920x1080 taken"), 1);
  CaptureStoreOpenedFormat();
  EXPECT_EQ(Stored("video_type"), "20720");
}

// The conversion reads tunnelled pictures only while the parity-bit reader may find them: a chain
// built for another mode drops a flag the last one left. (Mode 2 starts servers: not here.)
TEST_F(CapturePipelineTest, OnlyTheParityBitModeKeepsTheTunnelFlag) {
  for (const int mode : {0, 1, 3}) {
    // Raised anew in each round. Mode 1 is expected to clear it, and without this line mode 3
    // would have no flag to keep.
    CaptureFront().convert.Tunnel = 1;
    Set("CaptureDolbyRaw", std::to_string(mode).c_str());
    CaptureSelectFormat();
    EXPECT_EQ(CaptureConversionNow().Tunnel, mode == 3 ? 1 : 0) << mode;
  }
}

TEST_F(CapturePipelineTest, AValidInputGivesTheStreamAndIsStored) {
  Set("video_bits", "8");
  Set("ColorSpace", "1");
  CaptureSelectFormat();
  const CaptureFormats& formats = g_CaptureFormats;
  EXPECT_EQ(log_.Count("3 CAPT: Capture reports Input#1 Video: 1920x1080i50 4:2:2 YCC Rec.709 10b NARR SDR"), 1);
  EXPECT_EQ(formats.stream.bits, 8u);
  EXPECT_EQ(formats.stream.sampling, 1);
  // Processing is expected at 12 bits, above both the 10-bit input and the 8-bit stream, while the
  // device is asked for the stream's 8 bits.
  EXPECT_EQ(formats.process.bits, 12u);
  EXPECT_EQ(formats.capture.bits, 8u);
  // Stored only once the encoder opened for it.
  EXPECT_EQ(Stored("video_type"), "<absent>");
  CaptureStoreOpenedFormat();
  // 1920 * 10000 + 1080, the form that a later selection without an input reads back.
  EXPECT_EQ(Stored("video_type"), "19201080");
  EXPECT_EQ(Stored("video_rate"), "25000");
  EXPECT_EQ(Stored("video_source"), "4");
  EXPECT_EQ(log_.Count("3 CAPT: CaptureUpdateResolution: Video: Input: 1080i50 -> Capture: 1080i50 -> Stream: 1080i50 "
                       "-> Process: 1080i50"),
            1);
  // These are the wishes passed on through SetRequiredFormat. They follow the stream's settings
  // and not the 10 bits that the device reported.
  EXPECT_EQ(device_.required.bits, 8u);
  EXPECT_EQ(device_.required.sampling, 1);
  EXPECT_EQ(device_.requiredAudio.rate, 48000u);
}

TEST_F(CapturePipelineTest, ModeFiveOnHdBecomesFourAndIsStored) {
  Set("resolution", "5");
  CaptureSelectFormat();
  const CaptureFormats& formats = g_CaptureFormats;
  EXPECT_EQ(formats.resolutionMode, 4);
  // This correction is stored by the selection itself, unlike the video keys, which wait for
  // CaptureStoreOpenedFormat.
  EXPECT_EQ(Stored("resolution"), "4");
  // Mode 4 halves both sides, 1920 to 960 and 1080 to 540, and the result is progressive although
  // the input is interlaced.
  EXPECT_EQ(formats.process.width, 960u);
  EXPECT_EQ(formats.process.height, 540u);
  EXPECT_EQ(formats.process.interlaced, 0);
  // The device does not scale: the capture conversion does, with the mode as its code.
  EXPECT_EQ(CaptureFront().convert.SubRes, 4);
}

TEST_F(CapturePipelineTest, ADeviceThatScalesTakesTheProcessSize) {
  Set("resolution", "4");
  // An offer 960 wide differs from the detected 1920, so the device now accepts it.
  device_.acceptSize = true;
  CaptureSelectFormat();
  EXPECT_EQ(log_.Count("4 CAPT: Accept with ProcSubRes"), 1);
  EXPECT_EQ(g_CaptureFormats.capture.width, 960u);
  // Once the device delivers the reduced size, the conversion is expected to carry 3 and not the
  // mode's own 4.
  EXPECT_EQ(CaptureFront().convert.SubRes, 3);
}

TEST_F(CapturePipelineTest, ADeviceThatAcceptsTheProcessRateDecimatesItself) {
  Set("codecHalfFrameRate", "1");
  device_.acceptRate = true;
  CaptureSelectFormat();
  EXPECT_EQ(log_.Count("3 CAPT: Accept with ProcFPS"), 1);
  // Half of the detected 25000. Because the offer differs from the detected rate, the device
  // accepts it.
  EXPECT_EQ(g_CaptureFormats.process.rate, 12500);
  EXPECT_EQ(g_CaptureFormats.capture.rate, 12500);
  // The device already delivers the halved rate. Dropping every second picture again would leave
  // 6250.
  EXPECT_EQ(CaptureFront().decimation.load(), 0);

  // A second selection in the same test shows that capture rate and decimation follow the new
  // answer: the device stays at 25000 and the front halves.
  device_.acceptRate = false;
  CaptureSelectFormat();
  EXPECT_EQ(log_.Count("4 CAPT: No ProcFPS reduction"), 1);
  EXPECT_EQ(g_CaptureFormats.capture.rate, 25000);
  EXPECT_EQ(CaptureFront().decimation.load(), 1);
}

TEST_F(CapturePipelineTest, TheChainsSoundFollowsTheCapability) {
  device_.capability = CapAudioFormat{1u << 5, 2, 16};  // 44100 Hz only
  CaptureSelectFormat();
  EXPECT_EQ(g_CaptureFormats.captureAudio.rate, 44100u);
  EXPECT_EQ(g_CaptureFormats.captureAudio.channels, 2);
  EXPECT_EQ(log_.Count("3 CAPT: Audio capture reports 2x44100 16b"), 1);
  EXPECT_EQ(log_.Count("3 CAPT: CaptureUpdateResolution: Audio: Input 2x44100 -> 2x44100"), 1);
}

TEST_F(CapturePipelineTest, AFailedStartShowsABlueErrorScreenOnThePreviews) {
  CaptureSelectFormat();
  Set("CaptureTimeCode", "1");
  // Selected again because CaptureTimeCode was written after the first selection.
  CaptureSelectFormat();
  EXPECT_EQ(CaptureStart(), 1);
  EXPECT_EQ(log_.Count("3 CAPT: CaptureStart - SUCCESS"), 1);
  EXPECT_EQ(device_.started.width, g_CaptureFormats.capture.width);
  EXPECT_EQ(device_.startOptions, kCapOptionTimecode);
  EXPECT_EQ(device_.startedAudio.rate, 48000u);

  SPrevWrap& preview = ProgramPreview();
  // The preview has to run before the failing start, so that there is a module to take the error
  // screen.
  ASSERT_GE(preview.ModuleCreate(nullptr, nullptr), 0);
  ASSERT_EQ(preview.ModuleStart(), 0);
  device_.startResult = kCapStartNoSignal;
  EXPECT_EQ(CaptureStart(), 0);
  EXPECT_EQ(log_.Count("3 CAPT: CaptureStart - FAIL"), 1);
  EXPECT_EQ(log_.Count("3 PRVW: BMP Configured to 480x270 /1sl RGB 4:4:4 OK"), 1);
  TempDir dir;
  const std::string path = dir.File("screen.bmp");
  // The screen may reach the preview only after CaptureStart has returned, so storing it is tried
  // until it succeeds or the wait ends.
  const bool stored = Eventually([&] { return PreviewStore(0, path.c_str()) > 0; });
  // The module is stopped and destroyed before stored is asserted. A failing ASSERT returns from
  // the test at once and would leave the module running.
  preview.ModuleStopEvent();
  preview.ModuleStopWait();
  preview.ModuleClose();
  preview.ModuleDestroy();
  ASSERT_TRUE(stored);
  int width = 0;
  int height = 0;
  const std::vector<MagickPixel> pixels = MagickDump(path, 8, &width, &height);
  ASSERT_EQ(width, 480);
  ASSERT_EQ(height, 270);
  ASSERT_EQ(pixels.size(), 480u * 270u);
  // Blue everywhere but the text of line 1 of 8 (source rows 67 to 133, every second one shown),
  // whose glyphs blend yellow into the blue at their edges.
  int yellow = 0;
  int stray = 0;
  for (size_t i = 0; i < pixels.size(); ++i) {
    const MagickPixel& p = pixels[i];
    // The pixels lie row by row, 480 to a row: index 19205 is row 40, column 5.
    const size_t row = i / 480;
    if (p.r == 0 && p.g == 0 && p.b == 224) continue;
    yellow += p.r == 224 && p.g == 224 && p.b == 0 ? 1 : 0;
    // Source rows 67 and 133 halve to 33.5 and 66.5, so shown rows 33 to 67 may hold text. A pixel
    // outside them that is not pure blue is stray, blended ones included.
    stray += row < 33 || row > 67 ? 1 : 0;
  }
  // Blended edge pixels do not count as yellow, so this needs real glyph bodies and not just a few
  // tinted pixels.
  EXPECT_GT(yellow, 100);
  EXPECT_EQ(stray, 0);
}

TEST_F(CapturePipelineTest, TheStatusTextsShowTheChain) {
  CaptureSelectFormat();
  char text[128];
  EXPECT_GT(CapFormatStatusText(text, sizeof(text)), 0);
  EXPECT_EQ(std::string(text), "1920x1080@10b 4:2:0 AAC 2x48kHz");
  g_EncoderFigures.quality1.store(3);
  g_EncoderFigures.quality2.store(4);
  g_EncoderFigures.frames.store(1);
  g_EncoderFigures.highQualityFrames.store(1);
  g_EncoderFigures.codedKbps.store(100);
  g_EncoderFigures.sentKbps.store(90);
  CapFormatCodecText(text, sizeof(text));
  EXPECT_EQ(std::string(text), "Q(3,4) FR(0) HQ(50) BR(100/90)");
  // A buffer of 8 takes 7 characters and the terminator. The result is the length written, not the
  // length of the full text.
  EXPECT_EQ(CapFormatStatusText(text, 8), 7);
  EXPECT_EQ(CapFormatCodecText(nullptr, 8), 0);
}

// Adds a registered driver to the fixture, so that CaptureOpen itself has to find the device by
// the stored driver code and make it current.
class CaptureOpenTest : public CapturePipelineTest {
 protected:
  void SetUp() override {
    CapturePipelineTest::SetUp();
    // The base fixture made the device current. That is undone here, or CaptureOpen would start
    // with a device already in place.
    CapSetCurrentDevice(nullptr);
    CaptureRegistryReset();
    RegisterCaptureDriver(&driver_);
    CaptureSystemInit(&g_ProfSect);
  }
  void TearDown() override {
    // The registry is emptied while driver_ still exists, and then the base clears the current
    // device and the settings.
    CaptureRegistryReset();
    CapturePipelineTest::TearDown();
  }

  // device_ belongs to the base class, so it is built before this driver and destroyed after it.
  FakeDriver driver_{&device_};
};

TEST_F(CaptureOpenTest, TheChosenDeviceIsOpenedOnceAndClosedAtShutdown) {
  Set("CaptureDriver", "FAKE");
  EXPECT_EQ(CaptureOpen(), 1);
  EXPECT_EQ(log_.Count("3 CAPT: Selected Driver:FAKE Device:dev"), 1);
  EXPECT_EQ(log_.Count("3 CAPT: Capture FAKE #0 (dev) Video Input #-1 (AUTO) selected"), 1);
  EXPECT_EQ(CapCurrentDevice(), &device_);
  // The device is already open and does not ask to be reopened, so this call succeeds without
  // touching it.
  EXPECT_EQ(CaptureOpen(), 1);
  EXPECT_EQ(device_.opens, 1);
  device_.reopen = 1;
  EXPECT_EQ(CaptureOpen(), 1);
  EXPECT_EQ(device_.opens, 2);
  EXPECT_EQ(device_.closes, 1);
  // The second close: the first came from the reopening above, so opens and closes now balance at
  // 2.
  CaptureShutdown();
  EXPECT_EQ(device_.closes, 2);
  EXPECT_EQ(CapCurrentDevice(), CapNullDevice());
}

// A rebuild tried again after the chain was not built on the device opens it again, once, so that
// it reads its settings anew; the rebuild after that keeps it.
TEST_F(CaptureOpenTest, AfterARequestTheNextOpeningOpensTheKeptDeviceAgain) {
  Set("CaptureDriver", "FAKE");
  CaptureReopenAtNextOpen();  // with no device open: nothing to open again
  EXPECT_EQ(CaptureOpen(), 1);
  EXPECT_EQ(device_.opens, 1);
  CaptureReopenAtNextOpen();
  EXPECT_EQ(CaptureOpen(), 1);
  EXPECT_EQ(device_.closes, 1);
  EXPECT_EQ(device_.opens, 2);
  EXPECT_EQ(log_.Count("3 CAPT: Device dev opened again for the retry"), 1);
  EXPECT_EQ(CapCurrentDevice(), &device_);
  EXPECT_EQ(CaptureOpen(), 1);
  EXPECT_EQ(device_.opens, 2);
  CaptureShutdown();
}

TEST_F(CaptureOpenTest, ADeviceThatWillNotOpenLeavesTheNullDevice) {
  Set("CaptureDriver", "FAKE");
  // The driver and its device are still found; only the opening itself fails.
  device_.openResult = 0;
  EXPECT_EQ(CaptureOpen(), 0);
  EXPECT_EQ(log_.Count("5 CAPT: Opening of device dev FAILED"), 1);
  EXPECT_EQ(CapCurrentDevice(), CapNullDevice());
}

}  // namespace
