/*
 * Checks the control-socket items that choose the capture driver, device, input and source. Each
 * request goes through Result, and both its answer and the changing calls it caused are compared.
 * The common rule is that an accepted selection asks for a restart only if it touches what the
 * capture chain is using, and a refused one answers 0 without a restart. Because the fake never
 * adopts a selection, the chain stays on the values from SetUp unless a test edits them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlSocketTestSupport.h"

namespace {

// The capture chain uses driver BM, device "Card 1".
class CaptureSelectionItems : public ControlSocketTest {
 protected:
  // The base set-up runs first, so the selection made here is the one in force when the test body
  // starts.
  void SetUp() override {
    ControlSocketTest::SetUp();
    services_.streamDriver = "BM";
    services_.streamDevice = "Card 1";
    services_.sourceText = "BM:Card 1[DeckLink - first]";
  }

  // One request with its expected answer; an empty call list means the request must change
  // nothing.
  struct Case {
    const char* request;
    const char* answer;
    std::vector<std::string> calls;  // the calls that change something, in order
  };
  // Cases share one fake and run in order. Remembering the number of calls before each request
  // leaves out the lines of earlier cases, and the request text is printed to show which case
  // failed.
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const size_t before = services_.calls.size();
      EXPECT_EQ(Result(c.request), c.answer) << c.request;
      EXPECT_EQ(Changes(before), c.calls) << c.request;
    }
  }
  // The calls since the first that change something (reads left out).
  std::vector<std::string> Changes(size_t first) const {
    std::vector<std::string> changes;
    for (size_t i = first; i < services_.calls.size(); ++i) {
      const std::string& call = services_.calls[i];
      bool read = false;
      // rfind with position 0 tests only the beginning of the line. "GetInput" covers both
      // GetInputList and GetInputName, while setters such as "CapSetStreamDriver" match none of
      // the four and are kept.
      for (const char* name : {"CapList", "CapCopy", "CapGet", "GetInput"}) read = read || call.rfind(name, 0) == 0;
      if (!read) changes.push_back(call);
    }
    return changes;
  }
};

// Selecting BM again is passed on but changes nothing, so no restart follows. QUOR differs from
// the BM in force and brings one.
TEST_F(CaptureSelectionItems, DriverRestartsOnlyWhenTheCodeInForceChanges) {
  Expect(
      {{"get::CaptureDriver", "BM", {}},
       {"set::CaptureDriver::BM", "1", {"CapSetStreamDriver(BM)"}},
       {"set::CaptureDriver::QUOR", "1", {"CapSetStreamDriver(QUOR)", "RaiseRestartEvent(CaptureDriver changed,1)"}}});
  services_.acceptSelection = 0;
  // A refused selection is still tried, but the answer is 0 and the restart is left out.
  Expect({{"set::CaptureDriver::NONE", "0", {"CapSetStreamDriver(NONE)"}}});
}

// The text before the colon is the driver and the rest is the device. An empty driver counts as
// the chain's own, so ":Card 2" restarts, while "QUOR:Link 2" is stored for another driver and
// does not. Without a colon the device arrives as null, which differs from "Card 1" and restarts
// too.
TEST_F(CaptureSelectionItems, DeviceRestartsOnlyForTheChainsOwnDriver) {
  Expect({{"get::CaptureDevice::BM", "Card 1", {}},
          {"set::CaptureDevice::BM:Card 1", "1", {"CapSetStreamDevice(BM,Card 1)"}},
          {"set::CaptureDevice::BM:Card 2",
           "1",
           {"CapSetStreamDevice(BM,Card 2)", "RaiseRestartEvent(CaptureDevice changed,1)"}},
          {"set::CaptureDevice:::Card 2",
           "1",
           {"CapSetStreamDevice(,Card 2)", "RaiseRestartEvent(CaptureDevice changed,1)"}},
          {"set::CaptureDevice::QUOR:Link 2", "1", {"CapSetStreamDevice(QUOR,Link 2)"}},
          {"set::CaptureDevice::BM",
           "1",
           {"CapSetStreamDevice(BM,(null))", "RaiseRestartEvent(CaptureDevice changed,1)"}}});
  // Changes drops the reads, so the arguments of the read are checked here directly.
  EXPECT_TRUE(services_.Called("CapCopyStreamDeviceName(BM)"));
  services_.acceptSelection = 0;
  Expect({{"set::CaptureDevice::BM:Card 9", "0", {"CapSetStreamDevice(BM,Card 9)"}}});
}

// Parts are divided by double colons. A set with only a driver, or a driver and device, answers 0
// before any setter is reached. The restart needs both driver and device to be the chain's: Card 2
// or QUOR alone is enough to prevent it.
TEST_F(CaptureSelectionItems, InputNameNeedsDriverDeviceAndInput) {
  Expect({{"get::CaptureInputName::BM::Card 1", "SDI(0)", {}},
          {"set::CaptureInputName::BM", "0", {}},
          {"set::CaptureInputName::BM::Card 1", "0", {}},
          {"set::CaptureInputName::BM::Card 1::HDMI",
           "1",
           {"CapSetStoredInput(BM,Card 1,HDMI)", "RaiseRestartEvent(CaptureInput changed,1)"}},
          {"set::CaptureInputName::BM::Card 2::HDMI", "1", {"CapSetStoredInput(BM,Card 2,HDMI)"}},
          {"set::CaptureInputName::QUOR::Card 1::HDMI", "1", {"CapSetStoredInput(QUOR,Card 1,HDMI)"}}});
  EXPECT_TRUE(services_.Called("CapGetInputText(BM,Card 1)"));
  services_.acceptSelection = 0;
  Expect({{"set::CaptureInputName::BM::Card 1::HDMI", "0", {"CapSetStoredInput(BM,Card 1,HDMI)"}}});
  // With no driver in force, even an accepted input for BM and Card 1 belongs to no running chain,
  // so it is stored without a restart.
  services_.streamDriver.clear();
  Expect({{"set::CaptureInputName::BM::Card 1::HDMI", "0", {"CapSetStoredInput(BM,Card 1,HDMI)"}}});
  services_.acceptSelection = 1;
  Expect({{"set::CaptureInputName::BM::Card 1::HDMI", "1", {"CapSetStoredInput(BM,Card 1,HDMI)"}}});
}

// A get joins the stored source and the source in use with a double colon. A set is compared with
// the stored "BM,QUOR", and a trailing part such as "stream2" is not handed to SourceSetup.
TEST_F(CaptureSelectionItems, SourceRestartsWhenTheStoredSourceChanges) {
  Expect({{"get::CaptureSourceName", "BM,QUOR::BM:Card 1[DeckLink - first]", {}},
          {"set::CaptureSourceName::BM,QUOR", "1", {"SourceSetup(BM,QUOR)"}},
          {"set::CaptureSourceName::BM,QUOR::stream2", "1", {"SourceSetup(BM,QUOR)"}},
          {"set::CaptureSourceName::BM:Card 2[DeckLink - second]",
           "1",
           {"SourceSetup(BM:Card 2[DeckLink - second])", "RaiseRestartEvent(CaptureSource settings changed,1)"}}});
  services_.acceptSelection = 0;
  Expect({{"set::CaptureSourceName::QUOR", "0", {"SourceSetup(QUOR)"}}});
}

// The source in use carries a description in brackets, yet "BM:Card 1" is recognised as the same
// source and restarts. Card 2 is another source, so its input is set quietly. Parts after the
// input name are not passed on.
TEST_F(CaptureSelectionItems, VideoNameRestartsForTheChainsSourceOnly) {
  Expect({{"get::CaptureVideoName::BM:Card 1::x", "HDMI", {}},
          {"set::CaptureVideoName::BM:Card 1", "0", {}},
          {"set::CaptureVideoName::BM:Card 1::SDI",
           "1",
           {"SetInputName(BM:Card 1,SDI)", "RaiseRestartEvent(CaptureVideoName changed,1)"}},
          {"set::CaptureVideoName::BM:Card 2::SDI::str", "1", {"SetInputName(BM:Card 2,SDI)"}}});
  EXPECT_TRUE(services_.Called("GetInputName(BM:Card 1)"));
  services_.acceptSelection = 0;
  Expect({{"set::CaptureVideoName::BM:Card 1::SDI", "0", {"SetInputName(BM:Card 1,SDI)"}}});
}

// Driver, device and input lists are joined with colons, source and video lists with commas. A
// source name contains a colon itself, as in "BM:Card 1", so a colon could not divide that list
// clearly.
TEST_F(CaptureSelectionItems, ListsAndTheDeviceRefresh) {
  Expect({{"get::CaptureDriverList", "AUTO[Automatic selection]:BM[DeckLink]", {}},
          {"get::CaptureDeviceList", "AUTO[Automatic selection]:Card 1[first]", {}},
          {"get::CaptureInputList::BM::Card 1", "AUTO(-1):SDI(0)", {}},
          {"get::CaptureSourceList", "AUTO[Automatic selection],BM:Card 1[DeckLink - first]", {}},
          {"get::CaptureVideoList::BM:Card 1", "SDI,HDMI", {}},
          {"set::CaptureSourceList", "1", {"CaptureUpdateDevices()"}},
          // Get-only items that arrive as a set end in the menu-path fall-back.
          {"set::CaptureDriverList::x", "unknown", {}},
          {"set::CaptureVideoList::x", "unknown", {}}});
  // A get without a driver passes an empty code list, not null, which would have been recorded as
  // "(null)".
  EXPECT_TRUE(services_.Called("CapListDevices(:,)"));
  EXPECT_TRUE(services_.Called("CapListInputs(:,BM,Card 1)"));
  EXPECT_TRUE(services_.Called("GetInputList(,,BM:Card 1)"));
}

}  // namespace
