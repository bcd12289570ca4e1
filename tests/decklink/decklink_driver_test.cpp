/*
 * Lists simulated capture cards through the driver and checks which of them become devices, how
 * their inputs are ordered and named, and what opening one reports. Most tests describe cards as
 * plain records, pass them to the fixture's Enumerate and then ask the resulting device or the
 * captured log. Settings go into section_ before Enumerate, since they steer what it lists. A
 * repeated search is limited by time, so a test that needs a second one in a row has to expire the
 * first. The last test needs no card and only checks the table of mode names.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeckLinkTestSupport.h"
#include "framework/xml/Profile.h"

namespace {

using fakedl::FakeCard;
using fakedl::FakeInput;

// The id also goes into the model in decimal, so a card made with 0x300 is called "Fake 768".
// Inputs keep the order of the list given here, which need not be the order in which the driver
// numbers them.
FakeCard CardWithId(int64_t id, std::vector<BMDVideoConnection> connections = {bmdVideoConnectionSDI}) {
  FakeCard card;
  card.model = "Fake " + std::to_string(id);
  card.persistentId = id;
  for (BMDVideoConnection connection : connections) {
    FakeInput input;
    input.connection = connection;
    card.inputs.push_back(input);
  }
  return card;
}

// The ids run from 0x100 to 0x104, so the last digit of an expected id is the index of the card
// that was picked.
std::vector<FakeCard> FiveCards() {
  std::vector<FakeCard> cards;
  for (int i = 0; i < 5; ++i) cards.push_back(CardWithId(0x100 + i));
  return cards;
}

class DeckLinkDriverTest : public DeckLinkTest {};

TEST_F(DeckLinkDriverTest, WithoutProviderProbeFindsNoDriverAndNoDevice) {
  DeckLinkInstallProvider(nullptr);
  CBmDrv driver;
  EXPECT_EQ(driver.Probe(section_.get()), 0);
  driver.UpdateDevices();
  EXPECT_EQ(driver.GetDeviceCount(), 0);
  // Probe and UpdateDevices both run without a provider, yet the message may appear just once.
  EXPECT_EQ(log_.Count("5 BMCA: Driver: BM Capture requires the DeckLink drivers installed."), 1);
}

TEST_F(DeckLinkDriverTest, ProbeLogsTheVersionOrItsAbsence) {
  // Each part of the version takes one byte from the top: 0x0B is 11, then 4, then 2. The lowest
  // byte is not printed.
  fakedl::FakeDeckLinkSetVersion(0x0B040200);
  Enumerate({});
  EXPECT_TRUE(log_.Contains("DeckLinkAPI version: 11.4.2"));
  fakedl::FakeDeckLinkSetVersion(0);
  // A fresh driver probes again after the version became 0. The probe must still return 1: a
  // missing version number does not count as a missing driver.
  driver_ = std::make_unique<CBmDrv>();
  EXPECT_EQ(driver_->Probe(section_.get()), 1);
  EXPECT_TRUE(log_.Contains("Driver: DeckLink No version Info"));
}

struct InstanceCase {
  const char* text;
  std::vector<int64_t> ids;  // of the devices, in index order
};

TEST_F(DeckLinkDriverTest, InstanceListSelectsCardsByEnumerationIndex) {
  // The text counts cards from 0 and mixes single numbers with ranges: "1,3-4" takes indices 1, 3
  // and 4, hence ids 0x101, 0x103 and 0x104. In "x,3" the unreadable item is passed over and the 3
  // still counts.
  const InstanceCase cases[] = {
      {"1,3-4", {0x101, 0x103, 0x104}},
      {"", {}},
      {"*", {0x100, 0x101, 0x102, 0x103, 0x104}},
      {"2", {0x102}},
      {"x,3", {0x103}},
  };
  for (const InstanceCase& c : cases) {
    SCOPED_TRACE(c.text);
    section_->SetString("bm_instance", c.text);
    Enumerate(FiveCards());
    ASSERT_EQ(driver_->GetDeviceCount(), int(c.ids.size()));
    for (size_t i = 0; i < c.ids.size(); ++i) {
      CBmDev* device = Device(int(i));
      ASSERT_NE(device, nullptr);
      EXPECT_EQ(device->PersistentId(), c.ids[i]);
      // Names number the devices that were kept, not the cards: with "2" the card 0x102 is called
      // Card0.
      EXPECT_STREQ(device->GetDeviceName(), ("Card" + std::to_string(i)).c_str());
    }
    driver_.reset();
  }
}

TEST_F(DeckLinkDriverTest, AnalogueOnlyCardIsSkippedUnlessAnalogueIsAllowed) {
  const FakeCard analogue = CardWithId(0x200, {bmdVideoConnectionComponent, bmdVideoConnectionComposite});
  Enumerate({analogue});
  EXPECT_EQ(driver_->GetDeviceCount(), 0);
  EXPECT_TRUE(log_.Contains("Driver: No digital inputs, skipped."));

  // The same card is listed once the digital-only setting is 0, which also shows that the setting
  // is on by default.
  section_->SetInt("bm_digital_only", 0);
  Enumerate({analogue});
  ASSERT_EQ(driver_->GetDeviceCount(), 1);
  EXPECT_EQ(Device(0)->GetInputCount(), 2);
  EXPECT_STREQ(Device(0)->GetInputName(1), "Composite");
}

TEST_F(DeckLinkDriverTest, InputsAreNamedAndCountedInBitOrder) {
  // HDMI is given first on purpose. In the DeckLink API SDI is bit 0 and HDMI bit 1, so the device
  // must number SDI as 0 and HDMI as 1. Component is analogue and is left out of the count.
  FakeCard card = CardWithId(0x300, {bmdVideoConnectionHDMI, bmdVideoConnectionSDI, bmdVideoConnectionComponent});
  card.dualLink = true;
  Enumerate({card});
  CBmDev* device = Device(0);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->GetInputCount(), 2);
  EXPECT_STREQ(device->GetInputName(0), "SDI");
  EXPECT_STREQ(device->GetInputName(1), "HDMI");
  // Indices just past the end and below zero both answer "AUTO" instead of failing.
  EXPECT_STREQ(device->GetInputName(2), "AUTO");
  EXPECT_STREQ(device->GetInputName(-1), "AUTO");
  EXPECT_TRUE(log_.Contains("Input #0 - Dual SDI"));
  EXPECT_TRUE(log_.Contains("Input - Component - IGNORED"));
  EXPECT_STREQ(device->GetDriverCode(), "BM");
  EXPECT_STREQ(device->GetDeviceDescription(), "Fake 768");
}

TEST_F(DeckLinkDriverTest, RepeatedIdAndAnonymousCardBecomeOneDeviceEach) {
  FakeCard anonymous = CardWithId(0);
  anonymous.hasPersistentId = false;
  anonymous.model = "No ID";
  Enumerate({CardWithId(0x400), CardWithId(0x400), anonymous});
  ASSERT_EQ(driver_->GetDeviceCount(), 2);
  EXPECT_EQ(Device(1)->PersistentId(), -1);

  // A later enumeration knows every card again.
  driver_->ExpireEnumerationForTest();
  // This searches again only because the time limit has just been expired. Without that the count
  // would stay at 2 and prove nothing about recognising known cards.
  driver_->UpdateDevices();
  EXPECT_EQ(driver_->GetDeviceCount(), 2);

  // A new card appears: only it is added, after the others.
  fakedl::FakeDeckLinkSetCards({CardWithId(0x400), CardWithId(0x401), anonymous});
  driver_->ExpireEnumerationForTest();
  driver_->UpdateDevices();
  ASSERT_EQ(driver_->GetDeviceCount(), 3);
  // The new card stands second in the fake's list but gets index 2, so the devices already handed
  // out keep their indices.
  EXPECT_EQ(Device(2)->PersistentId(), 0x401);
}

TEST_F(DeckLinkDriverTest, SecondEnumerationWithinFiveSecondsDoesNothing) {
  Enumerate({CardWithId(0x500)});
  ASSERT_EQ(driver_->GetDeviceCount(), 1);
  fakedl::FakeDeckLinkSetCards({CardWithId(0x500), CardWithId(0x501)});
  driver_->UpdateDevices();
  EXPECT_EQ(driver_->GetDeviceCount(), 1);
  // One search line in the log shows that the second call never searched, rather than searching
  // and missing the new card.
  EXPECT_EQ(log_.Starting("3 BMCA: Driver: Search DeckLink").size(), 1u);
}

TEST_F(DeckLinkDriverTest, CardWithoutAttributesIsNotListed) {
  FakeCard card = CardWithId(0x600);
  card.hasAttributes = false;
  Enumerate({card});
  EXPECT_EQ(driver_->GetDeviceCount(), 0);
}

TEST_F(DeckLinkDriverTest, BusyCardIsRefusedAtOpen) {
  FakeCard card = BmTestCard(bmdModeHD1080i50);
  card.busy = true;
  Enumerate({card});
  // A busy card is still listed. The refusal comes only from OpenDevice, which returns 0.
  ASSERT_NE(Device(0), nullptr);
  EXPECT_EQ(Device(0)->OpenDevice(0), 0);
  EXPECT_TRUE(log_.Contains("Can't open device, it already used for capture by other app"));
}

TEST_F(DeckLinkDriverTest, CardWithoutStatusOpensAndFindsTheSignalByTrials) {
  FakeCard card = BmTestCard(bmdModeHD1080p25, false);
  card.hasStatus = false;
  // With a single mode on offer, the trials can settle only on 1080p25, so the expected size and
  // rate are fixed. Rates are in thousandths of a frame per second: 25000 is 25.
  card.modes = {bmdModeHD1080p25};
  CBmDev* device = OpenCard(card);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(log_.Contains("can't query Status interface"));
  VideoFrameFormat format;
  EXPECT_EQ(device->GetFormat(nullptr, &format, nullptr), kCapSignalPresent);
  EXPECT_EQ(format.width, 1920u);
  EXPECT_EQ(format.rate, 25000);
}

TEST_F(DeckLinkDriverTest, FailedSwitchReadsBackTheConnectionInUse) {
  FakeCard card = CardWithId(0x700, {bmdVideoConnectionSDI, bmdVideoConnectionHDMI});
  card.switchFails = true;
  card.hasStatus = false;
  card.inputs[0].signal.mode = bmdModeHD1080p25;
  card.modes = {bmdModeHD1080p25};
  Enumerate({card});
  CBmDev* device = Device(0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->OpenDevice(1), 0);
  EXPECT_TRUE(log_.Contains("SwitchInput: Can't switch input to HDMI"));
  // Input 1 was asked for, but the device must report 0, the connection the card is still on, and
  // not the one it failed to reach.
  EXPECT_EQ(device->GetCurrentInput(), 0);
}

TEST_F(DeckLinkDriverTest, InputOutsideTheCardMeansAutomaticSelection) {
  FakeCard card = CardWithId(0x800, {bmdVideoConnectionSDI, bmdVideoConnectionHDMI});
  card.formatDetection = true;
  card.inputs[1].signal.mode = bmdModeHD1080p25;
  // The remembered input and the only input with a signal are both number 1, so automatic
  // selection has one answer.
  section_->SetInt("BM_0_lastDetectedCaptureInput", 1);
  Enumerate({card});
  CBmDev* device = Device(0);
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->OpenDevice(7), 1);
  EXPECT_TRUE(log_.Contains("SetInputNo: incorrect InputNo=7 specified, card has 2 inputs, use AUTO"));
  EXPECT_EQ(device->GetCurrentInput(), 1);
  // Asks the fake card as well, so that the device's own record of its input is not the only
  // witness.
  EXPECT_EQ(fakedl::FakeDeckLinkSelectedConnection(0), bmdVideoConnectionHDMI);
}

TEST(DeckLinkModeNames, NamesTheModesAndNothingElse) {
  EXPECT_STREQ(BmdModeName(bmdModeHD1080p25), "bmdModeHD1080p25");
  EXPECT_STREQ(BmdModeName(bmdModeHD1080i50), "bmdModeHD1080i50");
  EXPECT_STREQ(BmdModeName(bmdModeUnknown), "UnknownMode");
  EXPECT_STREQ(BmdModeName(0), "UnknownMode");
  EXPECT_STREQ(BmdModeName(DeckLinkFamilyMode('8', 'd', 6)), "bmdMode8kDCI5994");
  EXPECT_STREQ(BmdModeName(bmdMode4K2160p2398), "bmdMode4K2160p2398");
  EXPECT_STREQ(BmdModeName(bmdModeCintelCompressedRAW), "bmdModeCintelCompressedRAW");
  int named = 0;
  const std::vector<BMDDisplayMode> fixed = {bmdModeNTSC, bmdModeNTSC2398, bmdModePAL, bmdModeNTSCp, bmdModePALp,
                                             bmdModeHD720p50, bmdModeHD720p5994, bmdModeHD720p60,
                                             bmdModeHD1080i50, bmdModeHD1080i5994, bmdModeHD1080i6000,
                                             bmdModeHD1080p2398, bmdModeHD1080p24, bmdModeHD1080p25,
                                             bmdModeHD1080p2997, bmdModeHD1080p30, bmdModeHD1080p50,
                                             bmdModeHD1080p5994, bmdModeHD1080p6000, bmdMode2k2398, bmdMode2k24,
                                             bmdMode2k25, bmdModeCintelRAW, bmdModeCintelCompressedRAW};
  for (BMDDisplayMode mode : fixed) named += strcmp(BmdModeName(mode), "UnknownMode") != 0;
  for (const char* family : {"2d", "4k", "4d", "8k", "8d"}) {
    for (int r = 0; r < 8; ++r) named += strcmp(BmdModeName(DeckLinkFamilyMode(family[0], family[1], r)), "UnknownMode") != 0;
  }
  // 24 fixed modes and five families of eight rates make 24 + 40 = 64. A mode that loses its name
  // lowers the sum.
  EXPECT_EQ(named, 64);
}

}  // namespace
