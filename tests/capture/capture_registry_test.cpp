/*
 * Checks how capture drivers are registered and probed, and how stored or given texts lead to a
 * driver, a device and an input. Scripted drivers go in through RegisterCaptureDriver, and
 * CaptureSystemInit probes them and receives the settings section. Lookups then go from driver
 * code to device name to input, and the setters write keys that later calls read back. The
 * registry is shared by all tests and is given plain pointers to their drivers, so the fixture
 * resets it before and after each one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureDevice.h"
#include "capture/CaptureDriver.h"
#include "capture/CaptureRegistry.h"
#include "capture/CaptureSources.h"
#include "common/LogCapture.h"
#include "common/MemoryProfile.h"
#include "framework/xml/Profile.h"

namespace {

// A device whose answers are fixed when it is built. The driver code is kept as a bare pointer and
// has to outlive the device, as a string literal does; the name and the input names are owned
// copies.
class FakeDevice : public CCapDev {
 public:
  FakeDevice(const char* code, int index, std::string name, std::vector<std::string> inputs, bool selectable = true)
      : code_(code), index_(index), name_(std::move(name)), inputs_(std::move(inputs)), selectable_(selectable) {}

  int GetDeviceIndex() override { return index_; }
  const char* GetDriverCode() override { return code_; }
  const char* GetDeviceName() override { return name_.c_str(); }
  const char* GetDeviceDescription() override { return "desc"; }
  int IsSelectable() override { return selectable_ ? 1 : 0; }
  int GetInputCount() override { return int(inputs_.size()); }
  // A number out of range, such as the -1 that stands for automatic, gives empty text and not
  // null.
  const char* GetInputName(int input) override {
    return input >= 0 && input < int(inputs_.size()) ? inputs_[size_t(input)].c_str() : "";
  }

 private:
  const char* code_;
  int index_;
  std::string name_;
  std::vector<std::string> inputs_;
  bool selectable_;
};

// A driver whose probe result is set apart from its list of devices, so a test can tell which of
// the two a total is made from.
class ScriptedDriver : public CCapDrv {
 public:
  ScriptedDriver(const char* code, const char* name, int probeResult = 1) : code_(code), name_(name), probe_(probeResult) {}

  // Numbers the devices in the order they are added. The returned pointer stays valid when more
  // are added, because the vector moves only the owning pointers and not the devices.
  FakeDevice* Add(std::string name, std::vector<std::string> inputs = {"DEFAULT"}, bool selectable = true) {
    // The size is read before the new entry goes in, so the index equals the position: 0 for the
    // first device, 1 for the second.
    devices_.push_back(std::make_unique<FakeDevice>(code_, int(devices_.size()), std::move(name), std::move(inputs),
                                                    selectable));
    return devices_.back().get();
  }

  int Available() override { return 1; }
  const char* GetCode() override { return code_; }
  const char* GetName() override { return name_; }
  int Probe(CProfSect*) override {
    probes += 1;
    return probe_;
  }
  // Only counts the calls; the devices change through Add alone.
  void UpdateDevices() override { updates += 1; }
  int GetDeviceCount() override { return int(devices_.size()); }
  CCapDev* GetDevice(int index) override {
    return index >= 0 && index < int(devices_.size()) ? devices_[size_t(index)].get() : nullptr;
  }

  int probes = 0;
  int updates = 0;

 private:
  const char* code_;
  const char* name_;
  int probe_;
  std::vector<std::unique_ptr<FakeDevice>> devices_;
};

class CaptureRegistryTest : public ::testing::Test {
 protected:
  // Reset here too, so that drivers registered by other code in the same process do not count in
  // the test.
  void SetUp() override { CaptureRegistryReset(); }
  void TearDown() override { CaptureRegistryReset(); }

  // The system's drivers in their order, the card driver with two cards.
  void RegisterStandardDrivers() {
    file_.Add("test.yuv");
    // Expected wherever the card driver is chosen without a device name, since it is the driver's
    // first selectable device.
    card1_ = card_.Add("DeckLink Duo (1)", {"SDI", "HDMI", "Optical SDI"});
    card_.Add("DeckLink Duo (2)", {"SDI"});
    // The order matters: a lookup without a list takes the first registered driver that has
    // devices, which is this one.
    ASSERT_EQ(RegisterCaptureDriver(&file_), 1);
    ASSERT_EQ(RegisterCaptureDriver(&quorvel_), 1);
    ASSERT_EQ(RegisterCaptureDriver(&card_), 1);
    // Called after the registrations, so that all three drivers are probed in this one call.
    CaptureSystemInit(&section_);
  }

  // A missing key reads as empty text here, so whether a key is gone has to be checked with
  // IsStored.
  std::string Stored(const std::string& key) { return store_.Values()["KV_HD_ENCODER\\" + key]; }
  bool IsStored(const std::string& key) { return store_.Values().count("KV_HD_ENCODER\\" + key) != 0; }

  MemoryProfile store_;
  // Built on store_, which is declared first and therefore also destroyed last.
  CProfSect section_{&store_};
  ScriptedDriver file_{"FSRC", "File"};
  // Probes to 0 and gets no devices, so it is registered but must be passed over in lookups and
  // lists.
  ScriptedDriver quorvel_{"QUOR", "Quorvel", 0};
  ScriptedDriver card_{"BM", "DeckLink"};
  FakeDevice* card1_ = nullptr;
};

TEST_F(CaptureRegistryTest, TheThirtyThirdDriverIsRefused) {
  std::vector<std::unique_ptr<ScriptedDriver>> drivers;
  for (int i = 0; i < kMaxCaptureDrivers; ++i) {
    // All of them share one code, so this also shows that a repeated code is not refused.
    drivers.push_back(std::make_unique<ScriptedDriver>("X", "X"));
    EXPECT_EQ(RegisterCaptureDriver(drivers.back().get()), 1);
  }
  ScriptedDriver extra("Y", "Y");
  EXPECT_EQ(RegisterCaptureDriver(&extra), 0);
  EXPECT_EQ(CapDriverCount(), kMaxCaptureDrivers);
  // Valid positions end at the count minus 1; the count itself gives null.
  EXPECT_EQ(CapDriverAt(kMaxCaptureDrivers), nullptr);
  // None of these drivers has a device, so the result cannot be a count of devices.
  EXPECT_EQ(CaptureUpdateDevices(), kMaxCaptureDrivers);
}

TEST_F(CaptureRegistryTest, NullDriversAreRefused) {
  EXPECT_EQ(RegisterCaptureDriver(nullptr), 0);
  EXPECT_EQ(CapDriverCount(), 0);
}

TEST_F(CaptureRegistryTest, InitProbesOnceAndSumsTheProbeResults) {
  file_.Add("a.yuv");
  file_.Add("b.yuv");
  RegisterCaptureDriver(&file_);
  RegisterCaptureDriver(&quorvel_);
  LogCapture log;
  // The sum of the probe results, 1 + 0, although the file driver holds two devices. The last log
  // line gives the same total.
  EXPECT_EQ(CaptureSystemInit(&section_), 1);
  // The order is part of the check: all drivers are probed before the first one updates its
  // devices.
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "3 CAPI: Capture system initialization",
                             "3 CAPI: Capture driver FSRC probe",
                             "3 CAPI: Capture driver FSRC probed, found 2 devices",
                             "3 CAPI: Capture driver QUOR probe",
                             "3 CAPI: Capture driver QUOR probed, no supported devices found",
                             "3 CAPI: Capture driver FSRC update devices",
                             "3 CAPI: Capture driver QUOR update devices",
                             "3 CAPI: Total 1 devices found",
                         }));
  // A repeated call returns 0 and leaves the probe count at 1.
  EXPECT_EQ(CaptureSystemInit(&section_), 0);
  EXPECT_EQ(file_.probes, 1);

  // A driver registered afterwards is probed at once.
  card_.Add("card");
  // Cleared so that the search below sees only what the late registration writes.
  log.Clear();
  EXPECT_EQ(RegisterCaptureDriver(&card_), 1);
  EXPECT_EQ(card_.probes, 1);
  EXPECT_TRUE(log.Contains("Capture driver BM probed, found 1 devices"));
  // One update came from the initialization and one from the late registration, which updates the
  // drivers already present as well.
  EXPECT_EQ(file_.updates, 2);
}

TEST_F(CaptureRegistryTest, CodeListsAreAPreferenceOverDriversWithDevices) {
  RegisterStandardDrivers();
  struct FindCase {
    const char* list;
    ScriptedDriver* expected;
  };
  // Comma, colon and semicolon all separate codes, and the first listed driver with devices wins,
  // so QUOR;BM gives the card driver. Codes are compared with case, so bm finds nothing. Null
  // means any driver in the order of registration, while an empty list finds none.
  for (const FindCase& test : {FindCase{"FSRC,BM", &file_}, FindCase{"BM:FSRC", &card_}, FindCase{"QUOR;BM", &card_},
                               FindCase{nullptr, &file_}, FindCase{"XX", nullptr}, FindCase{"", nullptr},
                               FindCase{"bm", nullptr}, FindCase{kDefaultDriverList, &card_}}) {
    EXPECT_EQ(CapFindDriver(test.list), test.expected) << (test.list ? test.list : "null");
  }
  LogCapture log;
  CapFindDriver("XX,BM");
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{"3 CAPI: Seek Driver \"XX,BM\"", "3 CAPI: Found Driver BM"}));
}

TEST_F(CaptureRegistryTest, TheChainHasNoFallBackWhileTheControlSocketHas) {
  RegisterStandardDrivers();
  // A stored driver without devices.
  section_.SetString("CaptureDriver", "QUOR");
  LogCapture log;
  CCapDrv* driver = nullptr;
  CCapDev* device = nullptr;
  // The stored driver is registered but has no devices. The selection fails here instead of moving
  // on to another driver.
  EXPECT_EQ(CapSelectStreamDevice(&driver, &device, nullptr), 0);
  EXPECT_TRUE(log.Contains("5 CAPI: No active drivers found for stream "));
  EXPECT_EQ(driver, nullptr);
  char code[16];
  // The same setting read for display does fall back. The result is the length of the code, 2.
  EXPECT_EQ(CapCopyStreamDriverCode(code, sizeof(code), nullptr), 2);
  EXPECT_STREQ(code, "BM");  // the first driver of the default list with devices

  // A stored card that is gone.
  section_.SetString("CaptureDriver", "BM");
  section_.SetString("CaptureDeviceBM", "DeckLink Gone");
  log.Clear();
  EXPECT_EQ(CapSelectStreamDevice(&driver, &device, nullptr), 0);
  EXPECT_TRUE(log.Contains("3 CAPI: Seek CaptureDeviceBM \"DeckLink Gone\""));
  EXPECT_TRUE(log.Contains("5 CAPI: No active devices found for stream "));
  // This call also falls back, to the first card, although the stored name still matches no
  // device.
  EXPECT_EQ(CapGetStreamDevice(nullptr, nullptr), card1_);

  // "AUTO" and a name that exists.
  for (const char* name : {"AUTO", "DeckLink Duo (1)"}) {
    section_.SetString("CaptureDeviceBM", name);
    EXPECT_EQ(CapSelectStreamDevice(&driver, &device, nullptr), 1) << name;
    EXPECT_EQ(driver, &card_);
    EXPECT_EQ(device, card1_);
  }
  // Automatic selection goes by the default list, so the card driver wins although the file driver
  // was registered first.
  section_.SetString("CaptureDriver", "AUTO");
  // The device may be left out when only the driver is wanted.
  EXPECT_EQ(CapSelectStreamDevice(&driver, nullptr, nullptr), 1);
  EXPECT_EQ(driver, &card_);
}

TEST_F(CaptureRegistryTest, DevicesAreFoundByNameOrAsTheFirstSelectable) {
  // Not registered: the device lookup works on the driver it is given and does not need the
  // registry.
  ScriptedDriver driver("BM", "DeckLink");
  driver.Add("hidden", {"SDI"}, false);
  FakeDevice* second = driver.Add("shown");
  // Without a name the hidden device is skipped, although it comes first.
  EXPECT_EQ(CapFindDevice(&driver, nullptr), second);
  EXPECT_EQ(CapFindDevice(&driver, ""), second);
  // An exact name finds a device even if it is not selectable. The next line shows that case
  // counts.
  EXPECT_EQ(CapFindDevice(&driver, "hidden"), driver.GetDevice(0));
  EXPECT_EQ(CapFindDevice(&driver, "Shown"), nullptr);
  EXPECT_EQ(CapFindDevice(nullptr, "shown"), nullptr);
}

TEST_F(CaptureRegistryTest, InputTextsAreNumbersOrNamesIgnoringCase) {
  FakeDevice twoInputs("BM", 0, "card", {"SDI", "HDMI"});
  FakeDevice oneInput("BM", 1, "small", {"SDI"});
  struct InputCase {
    CCapDev* device;
    const char* text;
    int expected;
  };
  // A number has to be a valid position: 1 fits two inputs but not one. Trailing letters, a number
  // too large, empty text, null and a missing device all give -1. That is also the value for
  // automatic, so a caller cannot tell a refused text from a chosen AUTO.
  for (const InputCase& test :
       {InputCase{&twoInputs, "1", 1}, InputCase{&oneInput, "1", -1}, InputCase{&twoInputs, "sdi", 0},
        InputCase{&twoInputs, "hdmi", 1}, InputCase{&twoInputs, "-1", -1}, InputCase{&twoInputs, "1x", -1},
        InputCase{&twoInputs, "99999999999999999999", -1}, InputCase{&twoInputs, "", -1},
        InputCase{&twoInputs, nullptr, -1}, InputCase{nullptr, "0", -1}}) {
    EXPECT_EQ(CapParseInputName(test.device, test.text), test.expected) << (test.text ? test.text : "null");
  }
}

TEST_F(CaptureRegistryTest, StoredInputsAreKeptByNameAndReadBack) {
  RegisterStandardDrivers();
  EXPECT_EQ(CapGetStoredInput(card1_), -1);
  EXPECT_EQ(CapSetStoredInput("BM", "DeckLink Duo (1)", "hdmi"), 1);
  // The key is made of driver code, device name and a suffix. The value is the device's own
  // spelling, not the hdmi that was passed in.
  EXPECT_EQ(Stored("BM_DeckLink Duo (1)_Vinp"), "HDMI");
  EXPECT_EQ(CapGetStoredInput(card1_), 1);
  char text[64];
  // Returns the length of the text, which joins the name and the number of the input.
  EXPECT_EQ(CapGetInputText(text, sizeof(text), "BM", "DeckLink Duo (1)"), 7);
  EXPECT_STREQ(text, "HDMI(1)");
  // An unknown input counts as a success: the stored choice is removed and the device goes back to
  // automatic.
  EXPECT_EQ(CapSetStoredInput("BM", "DeckLink Duo (1)", "nothing"), 1);
  EXPECT_FALSE(IsStored("BM_DeckLink Duo (1)_Vinp"));
  EXPECT_EQ(CapGetInputText(text, sizeof(text), "BM", "DeckLink Duo (1)"), 8);
  EXPECT_STREQ(text, "AUTO(-1)");
  // An unknown device is refused, in contrast to the unknown input above.
  EXPECT_EQ(CapSetStoredInput("BM", "DeckLink Gone", "1"), 0);
  EXPECT_EQ(CapGetInputText(text, sizeof(text), "XX", nullptr), 0);
  // A failed call empties the buffer, so the text from the call before does not remain.
  EXPECT_STREQ(text, "");
}

TEST_F(CaptureRegistryTest, ListsNameEveryChoice) {
  ScriptedDriver onlyFile("FSRC", "File");
  onlyFile.Add("test.yuv");
  RegisterCaptureDriver(&onlyFile);
  RegisterCaptureDriver(&quorvel_);
  CaptureSystemInit(&section_);
  char text[256];
  // 25 characters for the AUTO entry, 1 for the separator and 10 for FSRC[File]. The driver
  // without devices is left out.
  EXPECT_EQ(CapListDrivers(text, sizeof(text), ":"), 36);
  EXPECT_STREQ(text, "AUTO[Automatic selection]:FSRC[File]");
  EXPECT_EQ(CapListDevices(text, sizeof(text), ":", "FSRC"), 40);
  EXPECT_STREQ(text, "AUTO[Automatic selection]:test.yuv[desc]");
  EXPECT_EQ(CapListInputs(text, sizeof(text), ":", "FSRC", "test.yuv"), 19);
  EXPECT_STREQ(text, "AUTO(-1):DEFAULT(0)");
  EXPECT_EQ(CapListSources(text, sizeof(text), ","), 52);
  EXPECT_STREQ(text, "AUTO[Automatic selection],FSRC:test.yuv[File - desc]");
  // For an unknown device even the AUTO entry is missing.
  EXPECT_EQ(CapListInputs(text, sizeof(text), ":", "FSRC", "other.yuv"), 0);
  EXPECT_STREQ(text, "");
  // Bounded: a short buffer keeps what fits; size 0 writes nothing.
  EXPECT_EQ(CapListDrivers(text, 10, ":"), 9);
  EXPECT_STREQ(text, "AUTO[Auto");
  // A marker that shows whether a call with size 0 still writes a terminator.
  text[0] = 'x';
  EXPECT_EQ(CapListSources(text, 0, ","), 0);
  EXPECT_EQ(text[0], 'x');
}

TEST_F(CaptureRegistryTest, SourcesAreTriedInOrder) {
  RegisterStandardDrivers();
  struct SourceCase {
    const char* text;
    int result;
    CCapDev* device;
  };
  // In a source text the colon joins a driver to a device and does not separate entries.
  // BM:Gone;FSRC fails on the missing card and moves on to the file driver, while BM:Gone alone
  // finds nothing. Empty text and AUTO both take the first card.
  for (const SourceCase& test :
       {SourceCase{"XX,BM", 1, card1_}, SourceCase{"XX", 0, nullptr}, SourceCase{"", 1, card1_},
        SourceCase{"AUTO", 1, card1_}, SourceCase{"BM:DeckLink Duo (2)", 1, card_.GetDevice(1)},
        SourceCase{"BM:Gone;FSRC", 1, file_.GetDevice(0)}, SourceCase{"BM:Gone", 0, nullptr}}) {
    // Null at the start of each round, so that a device found earlier cannot pass for the result
    // of a failed search.
    CCapDev* device = nullptr;
    LogCapture log;
    EXPECT_EQ(CapFindSource(nullptr, &device, test.text), test.result) << test.text;
    EXPECT_EQ(device, test.device) << test.text;
    EXPECT_EQ(log.Contains("Source NOT Found"), test.result == 0) << test.text;
  }
}

TEST_F(CaptureRegistryTest, SettingASourceStoresItsKeys) {
  RegisterStandardDrivers();
  // The bracketed part is only description, as the lists show it. It is cut off before the search,
  // so an entry picked from a list can be passed back unchanged.
  EXPECT_EQ(SourceSetup("BM:DeckLink Duo (2)[DeckLink - desc]", nullptr), 1);
  EXPECT_EQ(Stored("CaptureSource"), "BM:DeckLink Duo (2)");
  EXPECT_EQ(Stored("CaptureDriver"), "BM");
  EXPECT_EQ(Stored("CaptureDeviceBM"), "DeckLink Duo (2)");
  char text[128];
  // 19 characters of stored source and 17 of description. CapLoadStreamSource below returns the 19
  // without the brackets.
  EXPECT_EQ(CapCopyStreamSourceText(text, sizeof(text), nullptr), 36);
  EXPECT_STREQ(text, "BM:DeckLink Duo (2)[DeckLink - desc]");
  EXPECT_EQ(CapLoadStreamSource(text, sizeof(text), nullptr), 19);

  // Without a device name the device key goes; an unknown source stores nothing.
  EXPECT_EQ(CapSetStreamSource("FSRC", "", nullptr), 1);
  EXPECT_EQ(Stored("CaptureSource"), "FSRC");
  EXPECT_FALSE(IsStored("CaptureDeviceFSRC"));
  // The number of writes is compared, because a refused call that rewrote the same values would
  // not show in the values.
  const int writes = store_.Writes();
  EXPECT_EQ(CapSetStreamSource("XX", "y", nullptr), 0);
  EXPECT_EQ(CapSetStreamSource(nullptr, "y", nullptr), 0);
  EXPECT_EQ(store_.Writes(), writes);

  // The last argument is put directly before the key, so S2 gives S2CaptureSource. A separator has
  // to be part of it, as in P_.
  EXPECT_EQ(CapSetStreamSource("AUTO", nullptr, "S2"), 1);
  EXPECT_EQ(Stored("S2CaptureSource"), "AUTO");
  EXPECT_EQ(Stored("S2CaptureDriver"), "AUTO");
}

TEST_F(CaptureRegistryTest, StreamDriverAndDeviceSetOnlyWhatExists) {
  RegisterStandardDrivers();
  EXPECT_EQ(CapSetStreamDriver("XX", nullptr), 0);
  EXPECT_EQ(CapSetStreamDriver(nullptr, nullptr), 0);
  EXPECT_EQ(CapSetStreamDriver("AUTO", nullptr), 1);
  // The whole list is stored as given, not just the driver it leads to now.
  EXPECT_EQ(CapSetStreamDriver("FSRC,BM", "P_"), 1);
  EXPECT_EQ(Stored("P_CaptureDriver"), "FSRC,BM");
  // A name that matches no device is refused, while AUTO is accepted although no device is called
  // that.
  EXPECT_EQ(CapSetStreamDevice("BM", "Gone", nullptr), 0);
  EXPECT_EQ(CapSetStreamDevice("BM", "AUTO", nullptr), 1);
  EXPECT_EQ(CapSetStreamDevice("BM", "DeckLink Duo (2)", nullptr), 1);
  EXPECT_EQ(Stored("CaptureDeviceBM"), "DeckLink Duo (2)");
  char name[64];
  EXPECT_EQ(CapCopyStreamDeviceName(name, sizeof(name), "BM", nullptr), 16);
  EXPECT_STREQ(name, "DeckLink Duo (2)");
  // An unknown driver gives length 0 and clears the name left by the call before.
  EXPECT_EQ(CapCopyStreamDeviceName(name, sizeof(name), "XX", nullptr), 0);
  EXPECT_STREQ(name, "");
}

TEST_F(CaptureRegistryTest, InputsBySourceText) {
  RegisterStandardDrivers();
  char text[128];
  EXPECT_EQ(GetInputList(text, sizeof(text), ",", "BM:DeckLink Duo (1)[DeckLink - desc]"), 38);
  EXPECT_STREQ(text, "AUTO(-1),SDI(0),HDMI(1),Optical SDI(2)");
  // A source without a device name gives no list, although GetInputName below accepts the same
  // text.
  EXPECT_EQ(GetInputList(text, sizeof(text), ",", "BM"), 0);
  // The name matches without regard to case and is stored in the device's own spelling.
  EXPECT_EQ(SetInputName("BM:DeckLink Duo (1)", "optical sdi"), 1);
  EXPECT_EQ(Stored("BM_DeckLink Duo (1)_Vinp"), "Optical SDI");
  EXPECT_EQ(GetInputName(text, sizeof(text), "BM:DeckLink Duo (1)"), 14);
  EXPECT_STREQ(text, "Optical SDI(2)");
  EXPECT_EQ(GetInputName(text, sizeof(text), "BM"), 14);  // the first selectable card
  LogCapture log;
  // The card has inputs 0 to 2, so 5 is out of range. The call still returns 1, but it removes the
  // stored input and logs the switch to automatic.
  EXPECT_EQ(SetInputName("BM:DeckLink Duo (1)", "5"), 1);
  EXPECT_TRUE(log.Contains("3 CAPI: Switch to AUTO"));
  EXPECT_FALSE(IsStored("BM_DeckLink Duo (1)_Vinp"));
  // With an unknown driver there is no device to set, so the call fails instead of switching to
  // automatic.
  EXPECT_EQ(SetInputName("XX:card", "1"), 0);
}

}  // namespace
