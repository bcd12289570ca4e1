/*
 * Checks the get:: and set:: requests of the control socket: their answers, what they store and
 * which services they call. The first tests walk the item table and choose rows by handler, so a
 * new row with one of those handlers is tested without a change here; the later ones send fixed
 * requests and compare the results. The recording services also supply the figures that status
 * items report, so a test fills them in before it asks. Recorded calls and stored settings last
 * from one request to the next within a test, and are cleared where a case needs a fresh start.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ControlSocketTestSupport.h"
#include "appliance/LcdMenuTree.h"
#include "common/LogCapture.h"
#include "control/ControlItems.h"
#include "framework/xml/Profile.h"

namespace {

using ControlItems = ControlSocketTest;

// modes is a set of bits, so a row may serve get, set or both, and the tests ask for each bit
// separately.
bool Serves(const ControlItem& item, uint8_t mode) { return (item.modes & mode) != 0; }

std::string Prefix(uint8_t mode) { return mode == kItemGet ? "get::" : "set::"; }

TEST_F(ControlItems, EveryPlainRowReadsItsDefaultStoresTheValueAndReadsItBack) {
  int rows = 0;
  for (const ControlItem& item : ControlItemTable()) {
    if (item.handler != PlainSetting) continue;
    ++rows;
    // The store is emptied for each row, so that the first get can only give the row's default and
    // not a value left by an earlier row.
    store_.Clear();
    const std::string name = item.name;
    if (Serves(item, kItemGet)) {
      EXPECT_EQ(Result("get::" + name), item.defaultText) << name;
    }
    if (!Serves(item, kItemSet)) continue;
    // The value holds "::" on purpose: the request is split after the name only, and the rest must
    // be stored whole as v::1, not cut down to v.
    EXPECT_EQ(Result("set::" + name + "::v::1"), "DONE") << name;
    EXPECT_EQ(Stored(ItemKey(item)), "v::1") << name;
    if (Serves(item, kItemGet)) {
      EXPECT_EQ(Result("get::" + name), "v::1") << name;
    }
  }
  // The lower limit makes the test fail if the handler comparison stops matching rows, when the
  // loop would pass without checking anything.
  EXPECT_GT(rows, 70);
  // The calls are not cleared inside the loop, so this covers every plain row at once: none of
  // them may reach a service.
  EXPECT_TRUE(services_.calls.empty());
}

TEST_F(ControlItems, RowsThatAskForARebuildStoreFirstAndRaiseTheirReasonOnce) {
  int rows = 0;
  for (const ControlItem& item : ControlItemTable()) {
    if (item.handler != PlainSettingThenRestart) continue;
    ++rows;
    services_.calls.clear();
    // The store is not emptied between these rows, so the default also shows that no earlier row
    // has written to this row's key.
    EXPECT_EQ(Result("get::" + std::string(item.name)), item.defaultText) << item.name;
    EXPECT_EQ(Result("set::" + std::string(item.name) + "::1"), "DONE") << item.name;
    EXPECT_EQ(Stored(ItemKey(item)), "1") << item.name;
    // The reason and the number passed on come from the row itself, and the comparison of the
    // whole list makes sure that the event is raised just once.
    EXPECT_EQ(services_.calls, std::vector<std::string>{"RaiseRestartEvent(" + std::string(item.restartReason) + "," +
                                                        std::to_string(item.number) + ")"})
        << item.name;
  }
  // The count is exact, so adding or removing a row that asks for a rebuild has to be matched
  // here.
  EXPECT_EQ(rows, 4);
  EXPECT_TRUE(services_.Called("RaiseRestartEvent(LOG state changed,2)"));
}

TEST_F(ControlItems, RowsThatScheduleTheMenuSetUpDoSoOnSetOnly) {
  for (const ControlItem& item : ControlItemTable()) {
    if (item.handler != PlainSettingThenMenuSetUp) continue;
    services_.calls.clear();
    Result("get::" + std::string(item.name));
    // The get comes first and must leave the list empty; the single call found after the set can
    // then come only from the set.
    EXPECT_TRUE(services_.calls.empty()) << item.name;
    EXPECT_EQ(Result("set::" + std::string(item.name) + "::1"), "DONE") << item.name;
    EXPECT_EQ(Stored(ItemKey(item)), "1") << item.name;
    EXPECT_EQ(services_.calls, std::vector<std::string>{"ScheduleSetUpNetworkMenu()"}) << item.name;
  }
}

// A read-only peer gets only the rows marked as pure reads; every set and every other row is
// refused before anything is called or stored.
TEST_F(ControlItems, ReadOnlyPeersReachOnlyThePureReads) {
  for (const ControlItem& item : ControlItemTable()) {
    for (uint8_t mode : {kItemGet, kItemSet}) {
      if (!Serves(item, mode)) continue;
      // The same tail serves both modes: a set gets a value, and a get that takes an argument,
      // such as a recording's file name, gets one too.
      const std::string request = Prefix(mode) + item.name + "::r1.zeml";
      services_.calls.clear();
      // Writes are counted and not compared by content, so even a write that puts back the same
      // value would be noticed.
      const int writes = store_.Writes();
      const std::string readOnlyAnswer = Ask(request, true);
      if (mode == kItemSet || !item.pureRead) {
        EXPECT_EQ(readOnlyAnswer, "result=unsupported") << request;
        EXPECT_TRUE(services_.calls.empty()) << request;
        EXPECT_EQ(store_.Writes(), writes) << request;
      } else {
        // A pure read must give a read-only peer exactly what a full peer gets, whatever that
        // answer is, so no expected texts are needed for the rows.
        EXPECT_EQ(readOnlyAnswer, Ask(request, false)) << request;
      }
    }
  }
  // These names are written out because the loop above goes by the row's own pureRead mark: if one
  // of them were marked by mistake, the loop would accept it and only this check would fail.
  for (const char* changesState : {"record", "recordstream", "stoprecord", "read_setting"}) {
    services_.calls.clear();
    EXPECT_EQ(Result(std::string("get::") + changesState + "::x", true), "unsupported") << changesState;
    EXPECT_TRUE(services_.calls.empty()) << changesState;
  }
  // Refused before the name is looked at: a malformed set too.
  EXPECT_EQ(Result("set::AntiJamming:5", true), "unsupported");
  // Reads still go through the normal lookup, so a name that does not exist answers unknown and
  // not the unsupported of a refusal.
  EXPECT_EQ(Result("get::port", true), "1770");
  EXPECT_EQ(Result("get::nothing", true), "unknown");
}

struct AnswerCase {
  const char* request;
  const char* answer;
  std::vector<std::string> calls;
};

class ControlItemAnswers : public ControlItems {
 protected:
  // Settings stored by one case stay for the next, so the order of the cases in a list can matter;
  // only the recorded calls are emptied.
  void Expect(const std::vector<AnswerCase>& cases) {
    for (const AnswerCase& c : cases) {
      services_.calls.clear();
      EXPECT_EQ(Result(c.request), c.answer) << c.request;
      EXPECT_EQ(services_.calls, c.calls) << c.request;
    }
  }
};

TEST_F(ControlItemAnswers, NamesAreMatchedWholeAndWithoutCase) {
  // udp_port is the key in the store and not the name of an item, so it is unknown here although
  // port reads it. Case is ignored in item names but not in the get:: and set:: in front. A single
  // colon does not split off a value, so set::AntiJamming:5 is refused as malformed, while the
  // form with two colons stores 5.
  Expect({{"get::port", "1770", {}},
          {"get::PORT", "1770", {}},
          {"get::udp_port", "unknown", {}},
          {"get::por", "unknown", {}},
          {"get::systemserial", "UndefinedSystemLocation", {}},
          {"get::decoderip", "10.0.2.125", {}},
          {"get::RemoteModePHP", "2", {}},
          {"GET::port", "unsupported", {}},
          {"read_setting", "unsupported", {}},
          {"set::AntiJamming:5", "unsupported", {}},
          {"set::AntiJamming::5", "DONE", {}}});
  EXPECT_EQ(Stored("AntiJamming"), "5");
}

TEST_F(ControlItemAnswers, SettingsThatActOnOtherUnits) {
  // The service gets the number at the start of the text while the store keeps the text as sent:
  // 1x is passed on as 1 and 48.85 as 48, and the checks below find 1x and 48.85 stored.
  Expect({{"set::enablestuffing::1x", "DONE", {"SetStuffing(1)", "ScheduleSetUpNetworkMenu()"}},
          {"set::enablesmartstuffing::0", "DONE", {"SetSmartStuffing(0)", "ScheduleSetUpNetworkMenu()"}},
          {"set::EncoderPreviewOverlay::1", "DONE", {"SetPreviewOverlay(1)"}},
          {"set::TransmitMetadata::1", "DONE", {"SetTransmitMetadata(1)"}},
          {"set::TransmitMetadataGPS::0", "DONE", {"SetTransmitMetadataGps(0)"}},
          {"set::Meta_GPS_X::48.85", "DONE", {"SetTransmitMetadataGps(48)"}},
          {"set::iframe::12000", "DONE", {"SetMaxIFrameDistance(12000)"}},
          {"set::jpegsdq::55", "DONE", {"PreviewSetQuality(1,55)"}},
          {"set::jpeghdq::90", "DONE", {"PreviewSetQuality(2,90)"}},
          {"set::video-standard-hdtv::4", "DONE", {"ApplySettingsHook()"}},
          {"set::TimeSyncGroup::226.1.1.2", "DONE", {"RestartTimeSync()"}},
          {"set::codecWatermarkFile::/tmp/w.png", "DONE", {}},
          {"set::bitrate::5000", "DONE", {"SetTargetBitrate(5000)", "ScheduleSetUpNetworkMenu()"}},
          {"get::bitrate", "3000", {}},
          {"set::samplerate::44100", "DONE", {}},
          {"set::dropreason", "DONE", {"ClearFrameDropCounters()"}}});
  EXPECT_EQ(Stored("EnableStuffing"), "1x");
  EXPECT_EQ(Stored("Meta_GPS_X"), "48.85");
  EXPECT_EQ(Stored("codecMAXIFrameDistance"), "12000");
  EXPECT_EQ(Stored("JpegSmallQ"), "55");
  EXPECT_EQ(Stored("video_type"), "4");
  EXPECT_EQ(Stored("AudioSamplingRate"), "44100");
  EXPECT_FALSE(IsStored("TargetBitrate"));  // SetTargetBitrate stores it
  // With the watermark flag on, the same set must also hand the new file to the overlay; with the
  // flag off, above, it was only stored.
  services_.watermark = 1;
  Expect({{"set::codecWatermarkFile::/tmp/w.png", "DONE", {"SetFileOverlayFile(/tmp/w.png,1)"}}});
}

// A set whose number the settings file would not read as written is said once, and a number past
// 32 bits takes what the file's read of the same text gives, never a saturated or wrapped value.
TEST_F(ControlItemAnswers, NumbersTheFileCannotUseAsWrittenAreSaidOnceAndNeverWrapped) {
  const std::string outside = "is outside 32 bits (-2147483648 to 2147483647)";
  const struct {
    AnswerCase answer;
    const char* line;  // null: none
  } cases[] = {
      {{"set::bitrate::4294967297", "DONE", {"SetTargetBitrate(3000)", "ScheduleSetUpNetworkMenu()"}},
       "TargetBitrate \"4294967297\" is outside 32 bits (-2147483648 to 2147483647): 3000 used"},
      {{"set::bitrate::99999999999", "DONE", {"SetTargetBitrate(3000)", "ScheduleSetUpNetworkMenu()"}},
       "TargetBitrate \"99999999999\" is outside 32 bits (-2147483648 to 2147483647): 3000 used"},
      {{"set::bitrate::-7", "DONE", {"SetTargetBitrate(3000)", "ScheduleSetUpNetworkMenu()"}},
       "TargetBitrate \"-7\" is outside 0..2147483647: the default 3000 used"},
      {{"set::bitrate::4000kbps", "DONE", {"SetTargetBitrate(4000)", "ScheduleSetUpNetworkMenu()"}},
       "TargetBitrate \"4000kbps\" has characters after the number: 4000 used"},
      {{"set::bitrate::3", "DONE", {"SetTargetBitrate(3)", "ScheduleSetUpNetworkMenu()"}},
       "TargetBitrate \"3\" is outside 16..2147483647 kbps: 16 kbps used"},
      {{"set::bitrate::4500", "DONE", {"SetTargetBitrate(4500)", "ScheduleSetUpNetworkMenu()"}}, nullptr},
      {{"set::iframe::4294967297", "DONE", {"SetMaxIFrameDistance(300)"}},
       "codecMAXIFrameDistance \"4294967297\" is outside 32 bits (-2147483648 to 2147483647): 300 used"},
      {{"set::iframe::-6", "DONE", {"SetMaxIFrameDistance(-6)"}},
       "codecMAXIFrameDistance \"-6\" is outside 0..9999: 0 used"},
      {{"set::iframe::010", "DONE", {"SetMaxIFrameDistance(10)"}},
       "codecMAXIFrameDistance \"010\" has a leading 0, and the control socket reads a decimal number: 10 used"},
      {{"set::enablestuffing::4294967297", "DONE", {"SetStuffing(0)", "ScheduleSetUpNetworkMenu()"}},
       "EnableStuffing \"4294967297\" is outside 32 bits (-2147483648 to 2147483647): 0 used"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case keeps the lines of one request from being counted for the
    // next.
    LogCapture log;
    Expect({c.answer});
    Expect({c.answer});  // the same set again: no second line
    const std::vector<std::string> lines = log.Starting("4 PHPP: ");
    if (c.line) {
      // The list must hold exactly one line after two equal sets, which proves both that the text
      // is reported and that it is not repeated.
      EXPECT_EQ(lines, std::vector<std::string>{std::string("4 PHPP: ") + c.line}) << c.answer.request;
    } else {
      EXPECT_TRUE(lines.empty()) << c.answer.request;
    }
  }
}

TEST_F(ControlItemAnswers, ComputedStatusValues) {
  services_.captureFormat.width = 1920;
  services_.captureFormat.height = 1080;
  services_.captureFormat.mode3d = 1;
  services_.sampleRate = 44100;
  services_.streaming = true;
  services_.linkCount = 2;
  services_.encryptionMode = 3;
  services_.encryptionStatus = 0x80000006u;
  services_.freshMask = 5;
  services_.audioLevels = {1, 255, 0};
  services_.dropCounts[0] = 7;
  services_.dropCounts[8] = 0xFFFFFFFFu;
  // Link numbers run from 0 to 31 and a missing one counts as 0. The warning is printed unsigned,
  // 0x80000006 as 2147483654, but the drop counters are printed signed, so 0xFFFFFFFF shows as -1.
  // The lists of levels and drop counts begin with their length: 3:1:255:0 is three levels, and 9:
  // comes before nine counters, of which the first is 7 and the last -1. is3D is asked with set::
  // and still only answers.
  Expect({{"get::ishdtv", "1", {}},
          {"set::is3D", "1", {}},
          {"get::isstreaming", "1", {}},
          {"get::isrecording", "0", {}},
          {"get::samplerate", "44100", {}},
          {"get::stats_int_num", "2", {}},
          {"get::stats_int::31", "state=ONLINE;link=31", {}},
          {"get::stats_int", "state=ONLINE;link=0", {}},
          {"get::stats_int::32", "unknown", {}},
          {"get::stats_int::-1", "unknown", {}},
          {"get::EncryptionState", "3", {}},
          {"get::EncryptionWarn", "2147483654", {}},
          {"get::jpegisactive", "5", {}},
          {"get::audiolevels", "3:1:255:0", {}},
          {"get::audiolevel", "77", {}},
          {"get::audiolevel_left", "77", {}},
          {"get::dropreason", "9:7:0:0:0:0:0:0:0:-1", {}},
          {"get::codec_version", "ZEM-L5", {}},
          {"get::inputsignal", "DETECTING", {}},
          {"get::encoder_status", "CPU<BR>line", {}},
          {"get::downconvert_active", "0", {}},
          {"get::timeshift", "TimeShiftMode: OFF", {}},
          {"get::superimpose", "1", {}},
          {"get::EncryptionKey", "unsupported", {}}});
  // The whole format is replaced, not just its size, so that the 3D mode set above is gone as well
  // before the smaller picture is checked.
  services_.captureFormat = VideoFrameFormat{};
  services_.captureFormat.width = 720;
  services_.captureFormat.height = 576;
  Expect({{"get::ishdtv", "0", {}}, {"get::is3D", "0", {}}});
}

TEST_F(ControlItemAnswers, AudioCodesRoundTripThroughTheStoredPair) {
  for (int code = 0; code <= 6; ++code) {
    // Emptying the store for each code makes sure that the get is worked out from what this set
    // wrote, not from keys left by the code before.
    store_.Clear();
    EXPECT_EQ(Result("set::audiocodec::" + std::to_string(code)), "DONE") << code;
    EXPECT_EQ(Result("get::audiocodec"), std::to_string(code)) << code;
  }
  store_.Clear();
  // One code is spread over several keys: 4 becomes codec 2, channels 1 and low bitrate 0, and the
  // get has to put them together again.
  EXPECT_EQ(Result("set::audiocodec::4"), "DONE");
  EXPECT_EQ(Stored("AudioCodec"), "2");
  EXPECT_EQ(Stored("SoundChannels"), "1");
  EXPECT_EQ(Stored("Lowbitrate"), "0");
  const int writes = store_.Writes();
  // 4294967300 is 2^32 + 4 and would pass as the valid code 4 if it were cut to 32 bits. None of
  // these may write anything, so the get below still answers the 4 set before.
  for (const char* outside : {"9", "7", "-1", "4294967300"}) {
    EXPECT_EQ(Result(std::string("set::audiocodec::") + outside), "unsupported") << outside;
  }
  EXPECT_EQ(store_.Writes(), writes);
  EXPECT_EQ(Result("get::audiocodec"), "4");
  store_.Clear();
  // Code 6 writes the codec alone. The store was emptied first, so the absence of the other two
  // keys shows that this set did not touch them.
  EXPECT_EQ(Result("set::audiocodec::6"), "DONE");
  EXPECT_FALSE(IsStored("Lowbitrate"));
  EXPECT_FALSE(IsStored("SoundChannels"));
  // A stored codec that belongs to no code, here 8, is answered as 0.
  g_ProfSect.SetInt("AudioCodec", 8);
  EXPECT_EQ(Result("get::audiocodec"), "0");
}

TEST_F(ControlItemAnswers, ScalingTextsSetTheResolutionAndOnlyInFull) {
  // The texts are matched character by character, double spaces included: "SET 3/4  HDTV" has two
  // spaces before HDTV, and the same text with one is unknown further down. The HDTV and D1 texts
  // share their numbers, so the stored resolution does not tell which of the two was sent.
  const struct {
    const char* text;
    const char* mode;
  } texts[] = {{"SET FULL HDTV", "3"},  {"SET 3/4  HDTV", "2"}, {"SET 2/3  HDTV", "1"}, {"SET 1/2  HDTV", "0"},
               {"SET S.Fld HDTV", "6"}, {"SET D1", "3"},        {"SET 3/4 D1", "2"},    {"SET 2/3 D1", "1"},
               {"SET 1/2 D1", "0"},     {"SET S.Fld", "6"},     {"SET CIF", "4"},       {"SET QVGA", "5"}};
  for (const auto& scaling : texts) {
    store_.Clear();
    // A scaling text that was accepted answers NONE, not the DONE of an ordinary set; unknown
    // marks the failure.
    EXPECT_EQ(Result(std::string("set::encoder::VIDEO::") + scaling.text), "NONE") << scaling.text;
    EXPECT_EQ(Stored("resolution"), scaling.mode) << scaling.text;
  }
  store_.Clear();
  EXPECT_EQ(Result("set::encoder::VIDEO::SET 3/4 HDTV"), "unknown");
  EXPECT_EQ(Result("set::encoder::VIDEO::SET D1 "), "unknown");
  EXPECT_FALSE(IsStored("resolution"));
  // The "encoder" rows take every name that begins with it, ahead of the settings.
  EXPECT_EQ(Result("set::EncoderPreviewOverlay::VIDEO::SET CIF"), "NONE");
  EXPECT_EQ(Stored("resolution"), "4");
  EXPECT_FALSE(IsStored("EncoderPreviewOverlay"));
  // Without the VIDEO part the same name falls through to the ordinary setting and is stored under
  // its own key.
  EXPECT_EQ(Result("set::EncoderPreviewOverlay::1"), "DONE");
  EXPECT_EQ(Stored("EncoderPreviewOverlay"), "1");
  EXPECT_EQ(Result("get::encoder::VIDEO"), "(HDTV)");
  EXPECT_EQ(Result("get::encoder::VIDEO::RESOLUTION"), "(HDTV)");
  EXPECT_EQ(Result("get::encoder::AUDIO"), "unknown");
  // This name begins with encoder too, but it has no argument for those rows to take, so the
  // setting of that name answers.
  EXPECT_EQ(Result("get::encoder_restart_sync_loss"), "1");
}

TEST_F(ControlItemAnswers, TimecodesBeforeAndAfterOneWasSeen) {
  // Before a timecode was seen the number is 4294967295, all 32 bits set, and the text is empty.
  Expect({{"get::timecode", "4294967295", {}}, {"get::timecodetext", "", {}}, {"get::timecode::0", "4294967295", {}}});
  // The number is the plain decimal of the 32 bits, and the text shows their four bytes in
  // hexadecimal, 10, 20, 3A and 0B. An index other than 0 is unknown for the number but gives an
  // empty text for the other item.
  services_.timecode = 0x10203A0Bu;
  Expect({{"get::timecode", "270547467", {}},
          {"get::timecodetext", "10:20:3A:0B", {}},
          {"get::timecodetext::0", "10:20:3A:0B", {}},
          {"get::timecodetext::1", "", {}},
          {"get::timecode::1", "unknown", {}}});
}

TEST_F(ControlItemAnswers, DolbyNamesAnswerNoneUntilMetadataWasSeen) {
  // While no metadata is present each name that begins with dolbyinfo answers None, even an
  // invented one sent with set::. Once it is present, names are really looked up, and one that
  // does not exist answers unknown.
  Expect({{"get::DolbyInfo_Present", "None", {}}, {"set::dolbyinfoanything", "None", {}}});
  services_.dolby.present = 1;
  services_.dolby.pqMax = 3079;
  strcpy(services_.dolby.sourceAddress, "10.1.1.9");
  strcpy(services_.dolby.sourcePort, "1205");
  Expect({{"get::DolbyInfo_Present", "1", {}},
          {"get::DOLBYINFO_PQ_MAX", "3079", {}},
          {"get::DolbyInfo_SourceIP", "10.1.1.9", {}},
          {"get::DolbyInfo_SourcePort", "1205", {}},
          {"get::DolbyInfo_Other", "unknown", {}}});
}

TEST_F(ControlItemAnswers, EncryptionRowsRestartOnlyWhenTheModeChanges) {
  // The pass phrase is all that follows the name, so hunter2::x arrives whole. It goes to the
  // service and must not reach the store, which is checked right after.
  Expect({{"set::EncryptionKey::hunter2::x",
           "DONE",
           {"SetEncryptionPassphrase(hunter2::x)", "RaiseRestartEvent(PHP: Encryption Key changed,1)"}},
          {"set::EncryptionMode::1", "DONE", {"RaiseRestartEvent(Encryption Mode changed,1)"}}});
  EXPECT_FALSE(IsStored("EncryptionKey"));
  // The recording services do not take over the mode from the request, so the test sets the mode
  // in force itself. Asking for 1 is then no change and raises nothing, while 0 does.
  services_.encryptionMode = 1;
  Expect({{"set::EncryptionMode::1", "DONE", {}},
          {"set::EncryptionMode::0", "DONE", {"RaiseRestartEvent(Encryption Mode changed,1)"}}});
}

TEST_F(ControlItemAnswers, FileSourceAsksForARebuildUnlessTheFileSourceIsTheDriver) {
  Expect({{"set::FileSource::clip.yuv", "DONE", {"RaiseRestartEvent(FileSource,1)"}}});
  // With FSRC as the driver the set raises no restart, yet the new name still has to be stored.
  services_.streamDriver = "FSRC";
  Expect({{"set::FileSource::other.yuv", "DONE", {}}});
  EXPECT_EQ(Stored("FileSource"), "other.yuv");
}

TEST_F(ControlItemAnswers, RecordingRowsAnswerTheNameOnlyWhenTheRecordingStarted) {
  // A get starts a recording just as a set does, which is why these rows are closed to read-only
  // peers. The second argument tells the two rows apart, 0 for record and 1 for recordstream.
  Expect({{"get::record::r1.zeml", "r1.zeml", {"StartRecordToFile(r1.zeml,0)"}},
          {"set::recordstream::r2.zeml", "r2.zeml", {"StartRecordToFile(r2.zeml,1)"}},
          {"get::stoprecord", "stopped", {"StopRecordToFile()"}},
          {"set::read_setting", "DONE", {"ReloadSettings()"}}});
  // When the service reports 0 the name must not be echoed, as the peer would take it for a
  // started recording. The service is still called, even with an empty name, so the decision about
  // the name is left to it.
  services_.recordResult = 0;
  Expect({{"get::record::../x", "unsupported", {"StartRecordToFile(../x,0)"}},
          {"get::recordstream::", "unsupported", {"StartRecordToFile(,1)"}}});
}

// The overlay deletes a file set with keep flag 0 once it is replaced: a client-named file must
// never be given so.
TEST_F(ControlItemAnswers, SuperimposeKeepsTheNamedFile) {
  Expect({{"set::superimpose::/tmp/logo.png", "1", {"SetFileOverlayFile(/tmp/logo.png,1)"}}});
  // The overlay's result becomes the answer, so a file that it does not take answers 0.
  services_.overlayResult = 0;
  Expect({{"set::superimpose::x.png", "0", {"SetFileOverlayFile(x.png,1)"}}});
}

TEST_F(ControlItemAnswers, WatermarkChangesOnlyWhenTheWantedStateDiffers) {
  g_ProfSect.SetString("codecWatermarkFile", "/pictures/mark.png");
  // The order of these rows is the test, since each one starts from the state left by the row
  // before. Any number but 0 means on, so 5 sets the flag to 1 and a second 5 changes nothing.
  // Turning it off passes a null file with keep flag 0, while the stored file name was handed over
  // with keep flag 1.
  Expect({{"get::codecWatermark", "0", {}},
          {"set::codecWatermark::0", "DONE", {}},
          {"set::codecWatermark::5", "DONE", {"SetFileOverlayFile(/pictures/mark.png,1)", "SetWatermarkFlag(1)"}},
          {"set::codecWatermark::5", "DONE", {}},
          {"set::codecWatermark::0", "DONE", {"SetFileOverlayFile((null),0)", "SetWatermarkFlag(0)"}}});
  EXPECT_EQ(Stored("codecWatermark"), "0");
  // Without a stored state the flag in force decides.
  store_.Clear();
  services_.watermark = 1;
  Expect({{"set::codecWatermark::1", "DONE", {}}});
}

TEST_F(ControlItemAnswers, PeerModeFollowsASetForTheNextConnection) {
  EXPECT_EQ(Result("set::RemoteModePHP::3"), "DONE");
  EXPECT_EQ(peerMode_.load(), 3);
  EXPECT_EQ(Stored("RemoteModePHP"), "3");
  // Text that is not a number is still stored and answered with DONE, but it puts the mode at 0
  // and does not leave the 3 set before.
  EXPECT_EQ(Result("set::remotemodephp::junk"), "DONE");
  EXPECT_EQ(peerMode_.load(), 0);
}

TEST_F(ControlItemAnswers, PresetNamesOfStoredPresetsOnly) {
  // The presence value is 7 to show that it need not be 1. Preset 3 has no stored name and gets
  // the made-up Preset#3, while preset 5 is not present and answers an empty text.
  g_ProfSect.SetInt("_Preset_3_Present", 7);
  g_ProfSect.SetString("_Preset_4_Name", "Stadium");
  g_ProfSect.SetInt("_Preset_4_Present", 1);
  Expect(
      {{"get::presetname::3", "Preset#3", {}}, {"get::presetname::4", "Stadium", {}}, {"get::presetname::5", "", {}}});
}

// The menu callbacks are plain functions that get only an id and a buffer, so the ids they were
// run with are collected in a global, which the test empties before use.
std::vector<int> g_actions;
void RecordAction(int id) { g_actions.push_back(id); }
// Id 42 gives an empty text, which the item must turn into NONE.
void ValueOfAction(int id, char* text, size_t size) { snprintf(text, size, id == 42 ? "" : "value %d", id); }

TEST_F(ControlItemAnswers, ActionsAndNetworkModesRunTheMenuCallbacks) {
  g_actions.clear();
  // This has to come before the callbacks are set, as it checks what is answered while the stubs
  // are still in place.
  EXPECT_EQ(Result("get::action::42"), "NONE");  // the stubs: nothing to show
  SetLcdMenuCallbacks(RecordAction, ValueOfAction);
  EXPECT_EQ(Result("get::action::7"), "value 7");
  EXPECT_EQ(Result("set::action::8"), "value 8");
  EXPECT_EQ(Result("set::action::42"), "NONE");
  EXPECT_EQ(Result("set::action::0"), "unknown");
  EXPECT_EQ(Result("set::NetworkModeInfo::wifi"), "DONE");
  EXPECT_EQ(Result("set::networkmodeinfo::LAN"), "DONE");
  EXPECT_EQ(Result("set::NetworkModeInfo::DSL"), "unknown");
  // Only sets run an action, so the 7 that was just read is not in the list, and neither the
  // refused 0 nor the unknown DSL ran anything. wifi ran 7103 and LAN ran 7101, with the case of
  // the mode's name ignored.
  EXPECT_EQ(g_actions, (std::vector<int>{8, 42, 7103, 7101}));
  EXPECT_EQ(Result("get::networkmode"), "ALL");
  // The mode is carried out through the menu only and leaves no setting behind.
  EXPECT_FALSE(IsStored("NetworkModeInfo"));
}

TEST_F(ControlItemAnswers, DebugLogShowsRequestsButNeverThePassPhrase) {
  // Requests are written to the log only with this on, so without it the search for the pass
  // phrase would prove little.
  debug_ = true;
  LogCapture log;
  EXPECT_EQ(Result("set::EncryptionKey::hunter2"), "DONE");
  EXPECT_EQ(Result("get::port"), "1770");
  const std::vector<std::string> lines = log.Lines();
  EXPECT_TRUE(log.Contains("request: set::EncryptionKey::***"));
  EXPECT_TRUE(log.Contains("request: get::port"));
  // The masked request alone is not enough: every captured line is searched, so the pass phrase
  // may not slip out through some other message either.
  for (const std::string& line : lines) EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
}

}  // namespace
