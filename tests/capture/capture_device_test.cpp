/*
 * Checks the answers of the null device, which is the current device while no other is set, then
 * the texts for start results and the status getters that read the current device. The getter
 * tests work on state that outlives them, the current device and the timecode: they expect to find
 * the null device and -1, and put both back before they end. A small fake device supplies a
 * present signal where one is needed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "capture/CaptureDevice.h"
#include "capture/CaptureFront.h"
#include "capture/CaptureStatus.h"

namespace {

TEST(NullDevice, AnswersWithEveryBaseBehaviour) {
  CCapDev* device = CapNullDevice();
  // Pointers to member functions let one loop check the getters that share a signature. A wrong
  // text shows up in the failure message, though not which getter gave it.
  struct TextCase {
    const char* (CCapDev::*call)();
    const char* expected;
  };
  for (const TextCase& test : {TextCase{&CCapDev::GetDriverCode, "N/A"}, TextCase{&CCapDev::GetDeviceName, "N/A"},
                               TextCase{&CCapDev::GetDeviceDescription, "N/A"}, TextCase{&CCapDev::GetFwVersion, "N/A"},
                               TextCase{&CCapDev::GetHwVersion, "N/A"}, TextCase{&CCapDev::GetSwVersion, "N/A"},
                               TextCase{&CCapDev::GetVendorName, "N/A"}}) {
    EXPECT_STREQ((device->*test.call)(), test.expected);
  }
  struct IntCase {
    int (CCapDev::*call)();
    int expected;
  };
  for (const IntCase& test :
       {IntCase{&CCapDev::GetDeviceIndex, 0}, IntCase{&CCapDev::NeedsReopen, 0}, IntCase{&CCapDev::FramesNeedRelease, 0},
        IntCase{&CCapDev::Reserved11, 0}, IntCase{&CCapDev::IsSelectable, 1}, IntCase{&CCapDev::GetInputCount, 1},
        IntCase{&CCapDev::GetCurrentInput, 0}, IntCase{&CCapDev::DetectInput, 0},
        IntCase{&CCapDev::GetVideoSource, 0}}) {
    EXPECT_EQ((device->*test.call)(), test.expected);
  }
  EXPECT_STREQ(device->GetInputName(0), "DEFAULT");
  EXPECT_STREQ(device->GetInputDescription(3), "DEFAULT");
  EXPECT_EQ(device->OpenDevice(kCapInputAuto), 0);
  VideoFrameFormat format;
  EXPECT_EQ(device->AcceptFormat(&format), 0);
  EXPECT_EQ(device->HasCapability(1), 0);
  EXPECT_EQ(device->SetRequiredFormat(&format, nullptr), 0);
  // A format and an option flag do not change the refusal: the next line passes neither and gets
  // the same result, seen there through its text.
  EXPECT_EQ(device->StartCapture(nullptr, &format, nullptr, kCapOptionVanc), kCapStartUnsupported);
  EXPECT_STREQ(CapStartResultText(device->StartCapture(nullptr, nullptr, nullptr, 0)), "Unsupported\nsignal");
}

TEST(NullDevice, SelectsOnlyAutoAndTheFirstInput) {
  CCapDev* device = CapNullDevice();
  for (int input : {kCapInputAuto, 0}) {
    EXPECT_EQ(device->SetVideoInput(input), 1) << input;
    EXPECT_EQ(device->CheckVideoInput(input), 1) << input;
  }
  // Input 1 is the first index past the single input that GetInputCount reports, and -2 shows that
  // a negative number is not taken as the automatic choice by itself.
  for (int input : {1, 2, -2}) {
    EXPECT_EQ(device->SetVideoInput(input), 0) << input;
    EXPECT_EQ(device->CheckVideoInput(input), 0) << input;
  }
}

TEST(NullDevice, ReportsNoSignalThroughWhateverPointersItGets) {
  CCapDev* device = CapNullDevice();
  EXPECT_EQ(device->GetFormat(nullptr, nullptr, nullptr), kCapNoSignal);
  // The odd starting values 7, 1234 and 99 make any write visible. The input is overwritten with
  // 0, while format and audio keep what they held, so a caller has to look at the returned code
  // before using either.
  int input = 7;
  VideoFrameFormat format;
  format.width = 1234;
  CapAudioFormat audio;
  audio.rate = 99;
  EXPECT_EQ(device->GetFormat(&input, &format, &audio), kCapNoSignal);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(format.width, 1234u);  // nothing reported
  EXPECT_EQ(audio.rate, 99u);
  EXPECT_FALSE(CapFormatValid(kCapNoSignal));
  EXPECT_FALSE(CapFormatValid(kCapNothingConnected));
  EXPECT_TRUE(CapFormatValid(kCapSignalPresent));
  EXPECT_TRUE(CapFormatValid(kCapSignalPresentAlt));
}

TEST(CaptureStartResults, NameEveryFailure) {
  struct ResultCase {
    int result;
    const char* text;
  };
  // Success gives an empty text rather than a null pointer. The bare numbers 6 and -1 check that a
  // code without a text of its own falls back to the general error.
  for (const ResultCase& test : {ResultCase{kCapStarted, ""}, ResultCase{kCapStartUnsupported, "Unsupported\nsignal"},
                                 ResultCase{kCapStartError, "Capture error"}, ResultCase{kCapStartUnknownSignal, "Unknown signal"},
                                 ResultCase{kCapStartNoSignal, "No signal"}, ResultCase{kCapStartSignalChanged, "Signal changed"},
                                 ResultCase{6, "Capture error"}, ResultCase{-1, "Capture error"}}) {
    EXPECT_STREQ(CapStartResultText(test.result), test.text) << test.result;
  }
}

// A device whose GetFormat reports a second success code with a format.
class SignalDevice : public CCapDev {
 public:
  // Longer than the 15 characters that fit a 16-byte buffer with its terminator, so the name
  // getter has to cut it.
  const char* GetDeviceName() override { return "A very long device name that will not fit"; }
  int GetCurrentInput() override { return 1; }
  // Input 0 would give "HDMI", so reading "SDI" proves that the getter asked for the input the
  // device reports as current.
  const char* GetInputName(int input) override { return input == 1 ? "SDI" : "HDMI"; }
  int GetFormat(int* input, VideoFrameFormat* format, CapAudioFormat*) override {
    if (input) *input = 1;
    if (format) format->width = 1920;
    return kCapSignalPresentAlt;
  }
};

TEST(CaptureStatusGetters, ReadTheCurrentDevice) {
  char text[16];
  VideoFrameFormat format;
  EXPECT_EQ(CapGetInputFormat(&format), kCapNoSignal);  // the null device
  EXPECT_EQ(CapGetDeviceName(text, sizeof(text)), 3);
  EXPECT_STREQ(text, "N/A");

  SignalDevice device;
  CapSetCurrentDevice(&device);
  EXPECT_EQ(CapGetInputFormat(&format), kCapSignalPresentAlt);  // passed through unchanged
  EXPECT_EQ(format.width, 1920u);
  EXPECT_EQ(CapGetInputFormat(nullptr), kCapSignalPresentAlt);
  // The result counts the characters stored without the terminator: 16 bytes hold the 15 of "A
  // very long dev" and the closing zero.
  EXPECT_EQ(CapGetDeviceName(text, sizeof(text)), 15);
  EXPECT_EQ(std::string(text), "A very long dev");
  EXPECT_EQ(CapGetCurrentInputName(text, sizeof(text)), 3);
  EXPECT_STREQ(text, "SDI");
  // With a size of 0 there is no room even for the terminator.
  EXPECT_EQ(CapGetFwVersion(text, 0), 0);
  // The device is a local object, so it has to stop being the current one before the test returns.
  // Passing null brings the null device back.
  CapSetCurrentDevice(nullptr);
  EXPECT_EQ(CapCurrentDevice(), CapNullDevice());
}

TEST(CaptureStatusGetters, TimecodeIsInvalidUntilSet) {
  EXPECT_EQ(CapGetTimecode(), -1);
  // Four different bytes, so a lost or swapped one would show.
  CapSetTimecode(0x01020304);
  EXPECT_EQ(CapGetTimecode(), 0x01020304);
  CapSetTimecode(-1);
}

}  // namespace
