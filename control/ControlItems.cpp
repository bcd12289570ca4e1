/*
 * Answers the control socket's get and set requests by walking one table, kItems, in order.
 * RunControlItems skips rows whose mode or name does not fit and calls the handler of the first
 * that does; a handler that returns false declines, and the walk goes on to later rows, so row
 * order is part of the behaviour. Stored settings go through the PlainSettingThen template, which
 * reads or writes the settings profile and then runs the row's effect. Computed items ask
 * call.services, or combine profile keys, and build longer texts in call.work before AnswerWork
 * hands them to the answer. A null result means that no row took the request.
 */
#include "control/ControlItems.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "appliance/LcdMenuTree.h"
#include "control/SettingsAccessors.h"
#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"
#include "framework/xml/SettingNotes.h"

namespace {

// Profile texts are answered with at most their first 255 characters.
constexpr size_t kProfileReadBytes = 256;
// LinkStats accepts link numbers 0 to 31 and declines the rest.
constexpr int kLinkRecords = 32;
// For this value TimecodeText answers an empty text, while TimecodeWord passes it on as a number
// like any other.
constexpr uint32_t kNoTimecode = 0xFFFFFFFFu;
// Sizes the level buffer in AudioLevels and caps the count it reports. At 16 channels the text
// needs at most 66 characters: two for the count and four for each ":255".
constexpr int kMeteredChannels = 16;
constexpr const char* kSocketTag = "PHPP";

// The read is bounded by kProfileReadBytes and not by the size of call.work, so the work buffer
// must never become smaller than that.
void AnswerStored(ItemCall& call, const char* key, const char* defaultText) {
  g_ProfSect.GetString(key, call.work, defaultText, kProfileReadBytes);
  AnswerWork(call);
}

// ---- Settings whose set does more than storing.

// Get: the stored key; set: stores, runs the effect, answers "DONE".
template <void (*Effect)(ItemCall&, const ControlItem&)>
bool PlainSettingThen(ItemCall& call, const ControlItem& item) {
  // A get leaves here before the effect, so reading a setting never triggers a restart, a menu
  // set-up or a service call of its effect.
  if (IsGet(call)) {
    AnswerStored(call, ItemKey(item), item.defaultText);
    return true;
  }
  // Storing comes first because effects may read the key back: ApplyEncryptionMode compares the
  // mode in force with what the profile holds now. The text is stored as sent, even where the
  // effect then uses another number.
  g_ProfSect.SetString(ItemKey(item), call.value);
  Effect(call, item);
  call.answer.AddText("DONE");
  return true;
}

// The number a set's effect takes: the leading integer of the value (base 10), as the socket has
// always read it. A value the settings file would read differently, or one without a number
// within 32 bits, is said once (tag "PHPP", the stored key); past 32 bits the number gives
// unreadable, what the file's read of the same text gives, never a saturated value.
int ItemInteger(const ItemCall& call, const char* key, int unreadable) {
  // A null value is read like an empty text, which gives 0.
  const char* text = call.value ? call.value : "";
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look out of range.
  errno = 0;
  const long long leading = strtoll(text, &end, 10);
  const IntTextValue file = ReadIntText(text, strlen(text), unreadable);
  // The end test keeps text without digits out of this case: "abc" leaves end at text and counts
  // as 0, while "5000000000" has digits but does not fit an int and gives unreadable.
  const bool outside = end != text && (errno == ERANGE || leading > INT_MAX || leading < INT_MIN);
  // The silent path: the number fits and the settings file would read the same text as written.
  // Everything below is for values that get a note.
  if (!outside && file.reading == NumberReading::kAsWritten) return int(leading);
  const int used = outside ? unreadable : int(leading);
  // These readings depend on a leading 0. The text "010" is used as 10 here because the socket
  // reads base 10, so the note has to explain the difference itself instead of taking the shared
  // reason.
  const bool otherBase = file.reading == NumberReading::kHexadecimal || file.reading == NumberReading::kOctal ||
                         file.reading == NumberReading::kNotOctal;
  const char* reason =
      otherBase ? "has a leading 0, and the control socket reads a decimal number" : NumberReadingReason(file.reading);
  // Large enough for the longest int, "-2147483648", which takes 12 bytes with its terminator.
  char shown[16];
  snprintf(shown, sizeof(shown), "%d", used);
  NoteSettingNotUsed(kSocketTag, key, text, reason, shown);
  return used;
}

// The same for a row: the file's read of a value it cannot use gives the row's default.
int ItemInteger(const ItemCall& call, const ControlItem& item) {
  // The default goes through the file's own reader, so the fallback equals what a later read of
  // the default text would give. For "iframe" a value of 5000000000 therefore yields 300; a row
  // without a default yields 0.
  const char* fallback = item.defaultText ? item.defaultText : "0";
  return ItemInteger(call, ItemKey(item), ReadIntText(fallback, strlen(fallback), 0).value);
}

// Lets PlainSetting use the same template as the settings with an effect.
void NoEffect(ItemCall&, const ControlItem&) {}
// Reason and number both come from the row: "logging" raises "LOG state changed" with 2, "Force3D"
// raises its own text with 1.
void RaiseRowRestart(ItemCall& call, const ControlItem& item) {
  call.services.RaiseRestartEvent(item.restartReason, item.number);
}
void ScheduleMenuSetUp(ItemCall& call, const ControlItem&) { call.services.ScheduleSetUpNetworkMenu(); }
// The service gets the number straight away, and the menu set-up is scheduled only after that, so
// it is requested with the new switch already handed over.
void SetStuffingFlag(ItemCall& call, const ControlItem& item) {
  call.services.SetStuffing(ItemInteger(call, item));
  call.services.ScheduleSetUpNetworkMenu();
}
void SetSmartStuffingFlag(ItemCall& call, const ControlItem& item) {
  call.services.SetSmartStuffing(ItemInteger(call, item));
  call.services.ScheduleSetUpNetworkMenu();
}
void SetPreviewOverlayFlag(ItemCall& call, const ControlItem& item) {
  call.services.SetPreviewOverlay(ItemInteger(call, item));
}
void SetMetadataFlag(ItemCall& call, const ControlItem& item) {
  call.services.SetTransmitMetadata(ItemInteger(call, item));
}
// Also for the GPS coordinates: the flag follows the coordinate until the next rebuild reloads it.
void SetMetadataGpsFlag(ItemCall& call, const ControlItem&) {
  // Uses LeadingInteger and not ItemInteger because a coordinate is not meant to be a whole
  // number: "48.85" gives 48, and no note about the text is logged.
  call.services.SetTransmitMetadataGps(LeadingInteger(call.value));
}
void ApplyIFrameDistance(ItemCall& call, const ControlItem& item) {
  // The setter clamps; the line says what it will keep.
  const int distance = ItemInteger(call, item);
  // Called for the line it logs; the setter below still receives the number as read, not a clamped
  // one.
  ApplySettingRange(kSocketTag, ItemKey(item), call.value, distance, distance, kIntraDistanceSetRange);
  call.services.SetMaxIFrameDistance(distance);
}
// The row's number picks the preview: 1 for "jpegsdq", 2 for "jpeghdq". A number past 32 bits
// falls back to the row's quality, 70 or 80.
void ApplyPreviewQuality(ItemCall& call, const ControlItem& item) {
  call.services.PreviewSetQuality(item.number, ItemInteger(call, item));
}
void ApplyPeerMode(ItemCall& call, const ControlItem& item) { call.peerMode.store(ItemInteger(call, item)); }
// The hook takes no value, so it depends on the template having stored the new setting before this
// runs.
void ApplyVideoStandard(ItemCall& call, const ControlItem&) { call.services.ApplySettingsHook(); }
// With the watermark off, the new name is only stored; WatermarkSet reads it from the profile when
// the watermark is next switched on. With it on, the overlay is replaced at once.
void ApplyWatermarkFile(ItemCall& call, const ControlItem&) {
  if (call.services.WatermarkFlag() != 0) call.services.SetFileOverlayFile(call.value, 1);
}
void ApplyTimeSync(ItemCall& call, const ControlItem&) { call.services.RestartTimeSync(); }
// While the capture driver's code is "FSRC" a new path is only stored. Another driver, or a null
// code, raises the restart event.
void ApplyFileSource(ItemCall& call, const ControlItem& item) {
  const char* driver = call.services.CapGetStreamDriverCode();
  if (!driver || strcmp(driver, "FSRC") != 0) RaiseRowRestart(call, item);
}
// The profile already holds the new mode here, so this compares new with running. Setting mode 1
// while 1 is in force stores the text again but raises no restart.
void ApplyEncryptionMode(ItemCall& call, const ControlItem& item) {
  if (call.services.GetEncryptionMode() != g_ProfSect.GetInt("EncryptionMode", 0)) RaiseRowRestart(call, item);
}

// ---- Computed items.

bool MenuAction(ItemCall& call, const ControlItem&) {
  // A menu path such as "Video/Input" has no leading number, so it gives 0 and is declined, as are
  // negative ids. No later row takes "action", so the caller then gets null from RunControlItems.
  const int id = LeadingInteger(call.value);
  if (id <= 0) return false;  // reaches the menu-path fall-back
  // Only a set runs the action. It runs before the value text is built, so the answer shows the
  // state after the action.
  if (!IsGet(call)) LcdRunMenuAction(id);
  WriteMenuValueText(call, id);
  return AnswerWork(call);
}

bool CodecVersion(ItemCall& call, const ControlItem&) {
  snprintf(call.work, sizeof(call.work), "ZEM-L%u", call.services.CodecLibLevel());
  return AnswerWork(call);
}

// The row matches by prefix, so any name that begins with "dolbyinfo" arrives here and the full
// name selects the figure.
bool DolbyInfo(ItemCall& call, const ControlItem&) {
  const DolbyProbeView probe = call.services.DolbyProbe();
  // Without a probe each of these names answers "None", even "dolbyinfo_present", which therefore
  // never answers 0.
  if (probe.present == 0) {
    call.answer.AddText("None");
    return true;
  }
  const struct {
    const char* name;
    int value;
  } numbers[] = {{"dolbyinfo_present", probe.present}, {"dolbyinfo_size", probe.size},
                 {"dolbyinfo_trims", probe.trims},     {"dolbyinfo_pq_min", probe.pqMin},
                 {"dolbyinfo_pq_max", probe.pqMax},    {"dolbyinfo_pq_avg", probe.pqAverage}};
  for (const auto& number : numbers) {
    // This comparison is case-sensitive although the table match is not, so call.name has to
    // arrive in lower case.
    if (strcmp(call.name, number.name) == 0) return call.answer.AddResult(number.value);
  }
  if (strcmp(call.name, "dolbyinfo_sourceip") == 0) return call.answer.AddText(probe.sourceAddress);
  if (strcmp(call.name, "dolbyinfo_sourceport") == 0) return call.answer.AddText(probe.sourcePort);
  // An unknown ending is declined and the walk continues; no later row takes such a name.
  return false;
}

bool EncryptionKey(ItemCall& call, const ControlItem&) {
  // The passphrase can be set but not read back through this item, so a get is refused even for a
  // peer with full access.
  if (IsGet(call)) return call.answer.AddText("unsupported");
  // The passphrase is handed over before the restart event is raised, so a restart that follows
  // finds the new key. Nothing is written to the profile here.
  call.services.SetEncryptionPassphrase(call.value);
  call.services.RaiseRestartEvent("PHP: Encryption Key changed", 1);
  return call.answer.AddText("DONE");
}

// Answers the mode in force. A get of "EncryptionMode" answers the stored text instead, so the two
// can differ after a set.
bool EncryptionState(ItemCall& call, const ControlItem&) {
  return call.answer.AddResult(call.services.GetEncryptionMode());
}

bool EncryptionWarn(ItemCall& call, const ControlItem&) {
  return call.answer.AddResult(long(call.services.GetEncryptionStatus()));
}

bool PreviewsFresh(ItemCall& call, const ControlItem&) {
  return call.answer.AddResult(call.services.PreviewFreshMask());
}

// Audio codes of "audiocodec": the stored "AudioCodec" and "Lowbitrate" pair, and the channel
// count that the codes of the mono codecs also write.
struct AudioCode {
  int codec;
  int lowBitrate;  // -1: not written
  int channels;    // 0: not written
};
// The index of a row is the code that clients send and receive, so rows may be appended but not
// reordered. Code 3 writes codec 1, low bitrate 1 and one channel; code 6 writes only codec 3.
constexpr AudioCode kAudioCodes[] = {{0, 0, 0}, {1, 0, 1}, {0, 1, 0}, {1, 1, 1}, {2, 0, 1}, {2, 1, 1}, {3, -1, 0}};

// The code of the stored pair: the row of the codec and, where the row writes one, the
// low-bitrate switch; 0 for a codec that no row names.
int StoredAudioCode() {
  const int codec = g_ProfSect.GetInt("AudioCodec", 0);
  // Any nonzero stored switch counts as 1, since the rows compare with 0 and 1 only.
  const int low = g_ProfSect.GetInt("Lowbitrate", 0) != 0 ? 1 : 0;
  for (size_t code = 0; code < std::size(kAudioCodes); ++code) {
    const AudioCode& row = kAudioCodes[code];
    // Codec 1 with the switch on matches the row at index 3, so the code is 3. A row with -1
    // ignores the switch: codec 3 gives 6 whatever "Lowbitrate" holds.
    if (row.codec == codec && (row.lowBitrate < 0 || row.lowBitrate == low)) return int(code);
  }
  return 0;
}

bool AudioCodec(ItemCall& call, const ControlItem&) {
  if (IsGet(call)) return call.answer.AddResult(StoredAudioCode());
  // Text without a number gives 0 and so selects code 0. A number too long for a long saturates
  // and is then refused by the range check below, before anything is written.
  const long code = strtol(call.value, nullptr, 10);
  if (code < 0 || code >= long(std::size(kAudioCodes))) return call.answer.AddText("unsupported");
  const AudioCode& row = kAudioCodes[code];
  g_ProfSect.SetInt("AudioCodec", row.codec);
  // Entries marked as not written keep their stored value: code 0 leaves "SoundChannels" as it
  // was, so the channel count has to be set through its own item.
  if (row.channels != 0) g_ProfSect.SetInt("SoundChannels", row.channels);
  if (row.lowBitrate >= 0) g_ProfSect.SetInt("Lowbitrate", row.lowBitrate);
  return call.answer.AddText("DONE");
}

bool AudioLevels(ItemCall& call, const ControlItem&) {
  uint8_t levels[kMeteredChannels] = {};
  int count = call.services.AudioLevels(levels, kMeteredChannels);
  // The count is bounded on both sides because it controls the loop over levels; a negative one
  // becomes 0 and the answer is just "0".
  if (count < 0) count = 0;
  if (count > kMeteredChannels) count = kMeteredChannels;
  // The count leads and one value per channel follows: two channels at 40 and 38 answer "2:40:38".
  snprintf(call.work, sizeof(call.work), "%d", count);
  for (int i = 0; i < count; ++i) clprintf(call.work, sizeof(call.work), ":%d", levels[i]);
  return AnswerWork(call);
}

bool AudioLevel(ItemCall& call, const ControlItem&) { return call.answer.AddResult(long(call.services.AudioLevel())); }

// The default 3000 must stay equal to the one in TargetBitrateSet, or the two would disagree while
// the key is absent.
bool TargetBitrateGet(ItemCall& call, const ControlItem&) {
  return call.answer.AddResult(g_ProfSect.GetInt("TargetBitrate", 3000));
}

bool TargetBitrateSet(ItemCall& call, const ControlItem&) {
  // Unreadable, the request is the stored target, as the file's read of the text gives.
  const int stored = g_ProfSect.GetInt("TargetBitrate", 3000);
  const int requested = ItemInteger(call, "TargetBitrate", stored);
  // Unlike the plain settings, this set writes no profile key itself; the target goes through the
  // service, and a number past 32 bits asks for the target already stored.
  call.services.SetTargetBitrate(
      TargetRequestFromText(kSocketTag, "TargetBitrate", call.value ? call.value : "", requested, stored));
  call.services.ScheduleSetUpNetworkMenu();
  return call.answer.AddText("DONE");
}

bool EncoderStatus(ItemCall& call, const ControlItem&) {
  call.services.BuildCpuStatusText(call.work, sizeof(call.work));
  return AnswerWork(call);
}

// Scaling texts of the "encoder" sets, compared in full in this order.
const struct {
  // Must match the client's text exactly, including the two spaces in "SET 3/4  HDTV". HDTV and D1
  // texts share modes, for example 3 for both "SET FULL HDTV" and "SET D1".
  const char* text;
  int mode;
} kScalingTexts[] = {{"SET FULL HDTV", 3},  {"SET 3/4  HDTV", 2}, {"SET 2/3  HDTV", 1}, {"SET 1/2  HDTV", 0},
                     {"SET S.Fld HDTV", 6}, {"SET D1", 3},        {"SET 3/4 D1", 2},    {"SET 2/3 D1", 1},
                     {"SET 1/2 D1", 0},     {"SET S.Fld", 6},     {"SET CIF", 4},       {"SET QVGA", 5}};
constexpr const char* kVideoSetPrefix = "VIDEO::SET";
// Covers less than kVideoSetPrefix, so the word "SET" stays in the text that is compared:
// "VIDEO::SET D1" becomes "SET D1" and stores 3.
constexpr size_t kVideoPrefixLength = 7;  // "VIDEO::"

bool EncoderScalingSet(ItemCall& call, const ControlItem&) {
  // The prefix row also catches names such as "EncoderPreviewOverlay". Declining values of another
  // form lets those sets reach their own rows further down.
  if (strncmp(call.value, kVideoSetPrefix, strlen(kVideoSetPrefix)) != 0) return false;
  const char* text = call.value + kVideoPrefixLength;
  for (const auto& scaling : kScalingTexts) {
    if (strcmp(text, scaling.text) != 0) continue;
    g_ProfSect.SetInt("resolution", scaling.mode);
    // The success answer of this set is "NONE", not the "DONE" of the plain settings; by then the
    // resolution is stored.
    return call.answer.AddText("NONE");
  }
  return false;
}

bool EncoderScalingGet(ItemCall& call, const ControlItem&) {
  // Only these two values ask for the scaling name. Any other get is declined, so that
  // "encoder_restart_sync_loss", which shares the prefix, is answered by its own row.
  if (strcmp(call.value, "VIDEO") != 0 && strcmp(call.value, "VIDEO::RESOLUTION") != 0) return false;
  return call.answer.AddText(call.services.ScalingModeName());
}

bool DownconversionActive(ItemCall& call, const ControlItem&) {
  return AnswerFlag(call, call.services.DownconversionActive());
}

bool DropReasonsGet(ItemCall& call, const ControlItem&) {
  // The number of reasons leads and the counters follow in reason order, the same layout as
  // AudioLevels, so a reader need not know kFrameDropReasons.
  snprintf(call.work, sizeof(call.work), "%d", kFrameDropReasons);
  for (int reason = 0; reason < kFrameDropReasons; ++reason) {
    clprintf(call.work, sizeof(call.work), ":%d", int32_t(call.services.FrameDropCount(reason)));
  }
  return AnswerWork(call);
}

bool DropReasonsClear(ItemCall& call, const ControlItem&) {
  call.services.ClearFrameDropCounters();
  return call.answer.AddText("DONE");
}

bool InputSignal(ItemCall& call, const ControlItem&) {
  call.services.BuildStatusText(call.work, sizeof(call.work));
  return AnswerWork(call);
}

bool IsHdtv(ItemCall& call, const ControlItem&) {
  const VideoFrameFormat format = call.services.CaptureFormat();
  return AnswerFlag(call, ResolutionClass(format.width, format.height) > 0);
}

bool Is3D(ItemCall& call, const ControlItem&) { return AnswerFlag(call, call.services.CaptureFormat().mode3d != 0); }
bool IsStreaming(ItemCall& call, const ControlItem&) { return AnswerFlag(call, call.services.IsStreaming()); }
bool IsRecording(ItemCall& call, const ControlItem&) { return AnswerFlag(call, call.services.IsRecordingToFile()); }

bool PresetName(ItemCall& call, const ControlItem&) {
  const int preset = LeadingInteger(call.value);
  char key[64];
  snprintf(key, sizeof(key), "_Preset_%d_Present", preset);
  // A preset that is not marked as present answers an empty text, even if a name is still stored
  // for it.
  if (g_ProfSect.GetInt(key, 0) == 0) return call.answer.AddText("");
  char defaultName[32];
  snprintf(defaultName, sizeof(defaultName), "Preset#%d", preset);
  // The key buffer is reused here, which is fine only because the lookup of the "Present" key is
  // finished. Preset 3 without a stored name answers "Preset#3".
  snprintf(key, sizeof(key), "_Preset_%d_Name", preset);
  AnswerStored(call, key, defaultName);
  return true;
}

// Runs the menu action of the mode instead of storing the text, so the choice takes the same path
// as one made in the menu. Case does not matter in the value; an unknown mode is declined and,
// with no later row for the name, ends the walk with null.
bool NetworkModeChoice(ItemCall& call, const ControlItem&) {
  const struct {
    const char* mode;
    int action;
  } choices[] = {{"ALL", 7104}, {"WIFI", 7103}, {"WWAN", 7102}, {"LAN", 7101}};
  for (const auto& choice : choices) {
    if (strcasecmp(call.value, choice.mode) != 0) continue;
    LcdRunMenuAction(choice.action);
    return call.answer.AddText("DONE");
  }
  return false;
}

// Reloads for a get as well as for a set, which is why its row is not marked as a pure read.
bool ReadSetting(ItemCall& call, const ControlItem&) {
  call.services.ReloadSettings();
  return call.answer.AddText("DONE");
}

// The recording's base name is answered when it started; a refused or failed recording answers
// "unsupported".
bool Record(ItemCall& call, const ControlItem& item) {
  // One handler serves two rows: the number is 1 for "recordstream" and 0 for "record". A get
  // starts a recording too, so neither row is a pure read.
  const int started = call.services.StartRecordToFile(call.value, item.number);
  return call.answer.AddText(started ? call.value : "unsupported");
}

bool StopRecord(ItemCall& call, const ControlItem&) {
  call.services.StopRecordToFile();
  return call.answer.AddText("stopped");
}

bool SuperimposeGet(ItemCall& call, const ControlItem&) { return call.answer.AddText("1"); }

// Keep flag 1: the overlay must never delete the file a client named.
bool SuperimposeSet(ItemCall& call, const ControlItem&) {
  return AnswerFlag(call, call.services.SetFileOverlayFile(call.value, 1) != 0);
}

bool LinkCount(ItemCall& call, const ControlItem&) { return call.answer.AddResult(call.services.ActiveLinkCount()); }

bool LinkStats(ItemCall& call, const ControlItem&) {
  const int link = LeadingInteger(call.value);
  // The range check guards the record number passed to the service. Text without a number means
  // link 0.
  if (link < 0 || link >= kLinkRecords) return false;
  call.services.FlowStatsText(link, call.work, sizeof(call.work));
  return AnswerWork(call);
}

// True for an empty text, for "0" and for text without a leading number; false for "5". The value
// must not be null, because its first character is read directly.
bool AsksForLastValue(const char* value) { return value[0] == '\0' || LeadingInteger(value) == 0; }

bool TimecodeWord(ItemCall& call, const ControlItem&) {
  // Another value than the last one is declined here, while TimecodeText answers the same request
  // with an empty text.
  if (!AsksForLastValue(call.value)) return false;
  return call.answer.AddResult(long(call.services.LastTimecode()));
}

bool TimecodeText(ItemCall& call, const ControlItem&) {
  const uint32_t timecode = AsksForLastValue(call.value) ? call.services.LastTimecode() : kNoTimecode;
  if (timecode == kNoTimecode) return call.answer.AddText("");
  // Each byte is printed as two hexadecimal digits, highest byte first: 0x01123456 becomes
  // "01:12:34:56".
  snprintf(call.work, sizeof(call.work), "%02X:%02X:%02X:%02X", timecode >> 24, (timecode >> 16) & 0xFF,
           (timecode >> 8) & 0xFF, timecode & 0xFF);
  return AnswerWork(call);
}

bool TimeSyncText(ItemCall& call, const ControlItem&) {
  call.services.TimeSyncStatus(call.work, sizeof(call.work));
  return AnswerWork(call);
}

constexpr const char* kDefaultWatermarkFile = "/Kelvarion/watermark.png";

bool WatermarkSet(ItemCall& call, const ControlItem&) {
  const int wanted = LeadingInteger(call.value) != 0 ? 1 : 0;
  // The stored switch decides; the running flag counts only while the key is absent.
  const int inForce = g_ProfSect.GetInt("codecWatermark", call.services.WatermarkFlag());
  // Repeating the current state answers "DONE" without touching the overlay, so a second "1" does
  // not load the file again.
  if (wanted != inForce) {
    if (wanted) {
      // The file is read from the profile at switch-on, which picks up a name that
      // ApplyWatermarkFile left stored while the watermark was off.
      char file[kProfileReadBytes];
      g_ProfSect.GetString("codecWatermarkFile", file, kDefaultWatermarkFile, sizeof(file));
      call.services.SetFileOverlayFile(file, 1);
    } else {
      call.services.SetFileOverlayFile(nullptr, 0);
    }
    // Flag and profile change together after the overlay call; its result is not looked at, so the
    // switch is stored whatever that call returns.
    call.services.SetWatermarkFlag(wanted);
    g_ProfSect.SetInt("codecWatermark", wanted);
  }
  return call.answer.AddText("DONE");
}

// Answers the rate that capture reports, while the set row of the same name stores
// "AudioSamplingRate", so a get after a set need not return the value just sent.
bool SampleRateInForce(ItemCall& call, const ControlItem&) {
  return call.answer.AddResult(call.services.CaptureSampleRate());
}

using M = ItemMatch;
constexpr M kWhole = M::kWholeName;
constexpr M kPrefix = M::kNamePrefix;

// Plain rows: request name, modes, stored key (null: the name), default, pure read.
#define PLAIN(name, key, text) \
  { name, kWhole, kItemEither, PlainSetting, key, text, true }
#define THEN_MENU(name, key, text) \
  { name, kWhole, kItemEither, PlainSettingThenMenuSetUp, key, text, true }
// Always stores under the request name, as the key is null. A restart row with another key, such
// as "logging" with "LOG", has to be written out in full.
#define THEN_RESTART(name, text, reason, code) \
  { name, kWhole, kItemEither, PlainSettingThenRestart, nullptr, text, true, reason, code }

// The order of rows matters only among rows whose names share a first letter and where a row
// takes a prefix: the Dolby row comes before every other "d" row, "encoder_status" before the
// "encoder" rows, and those before the "Encoder..." and "Enable..." settings.
const ControlItem kItems[] = {
    // Capture selection.
    {"CaptureDriverList", kWhole, kItemGet, CaptureDriverList, nullptr, nullptr, true},
    {"CaptureDeviceList", kWhole, kItemGet, CaptureDeviceList, nullptr, nullptr, true},
    {"CaptureDriver", kWhole, kItemEither, CaptureDriver, nullptr, nullptr, true},
    {"CaptureDevice", kWhole, kItemEither, CaptureDevice, nullptr, nullptr, true},
    {"CaptureInputList", kWhole, kItemGet, CaptureInputList, nullptr, nullptr, true},
    {"CaptureInputName", kWhole, kItemEither, CaptureInputName, nullptr, nullptr, true},
    {"CaptureSourceList", kWhole, kItemEither, CaptureSourceList, nullptr, nullptr, true},
    {"CaptureSourceName", kWhole, kItemEither, CaptureSourceName, nullptr, nullptr, true},
    {"CaptureVideoList", kWhole, kItemGet, CaptureVideoList, nullptr, nullptr, true},
    {"CaptureVideoName", kWhole, kItemEither, CaptureVideoName, nullptr, nullptr, true},

    // Rows that take a name prefix, ahead of the rows their prefix would also catch.
    {"DolbyInfo", kPrefix, kItemEither, DolbyInfo, nullptr, nullptr, true},
    {"encoder_status", kWhole, kItemEither, EncoderStatus, nullptr, nullptr, true},
    {"encoder", kPrefix, kItemSet, EncoderScalingSet, nullptr, nullptr, true},
    {"encoder", kPrefix, kItemGet, EncoderScalingGet, nullptr, nullptr, true},
    {"audiolevels", kWhole, kItemGet, AudioLevels, nullptr, nullptr, true},
    {"audiolevel", kPrefix, kItemGet, AudioLevel, nullptr, nullptr, true},

    // Encryption, previews and system names.
    {"EncryptionKey", kWhole, kItemEither, EncryptionKey, nullptr, nullptr, true},
    {"EncryptionState", kWhole, kItemGet, EncryptionState, nullptr, nullptr, true},
    {"EncryptionWarn", kWhole, kItemGet, EncryptionWarn, nullptr, nullptr, true},
    {"EncryptionMode", kWhole, kItemEither, PlainSettingThen<ApplyEncryptionMode>, nullptr, "0", true,
     "Encryption Mode changed", 1},
    {"jpegisactive", kWhole, kItemEither, PreviewsFresh, nullptr, nullptr, true},
    {"jpegsdq", kWhole, kItemEither, PlainSettingThen<ApplyPreviewQuality>, "JpegSmallQ", "70", true, nullptr, 1},
    {"jpeghdq", kWhole, kItemEither, PlainSettingThen<ApplyPreviewQuality>, "JpegFullQ", "80", true, nullptr, 2},
    PLAIN("systemname", nullptr, "UndefinedSystemName"),
    PLAIN("systemlocation", nullptr, "UndefinedSystemLocation"),
    PLAIN("systemserial", nullptr, "UndefinedSystemLocation"),
    PLAIN("system", "systemname", "UndefinedSystemName"),

    // Plain settings stored under their own name.
    PLAIN("AntiJamming", nullptr, "0"),
    PLAIN("abn_OverwriteAudio", nullptr, "0"),
    PLAIN("codecPreferQuality", nullptr, "0"),
    PLAIN("codecDynamicRes", nullptr, "0"),
    PLAIN("codecDynamicDemo", nullptr, "0"),
    PLAIN("CaptureVANC", nullptr, "0"),
    PLAIN("CaptureTimeCode", nullptr, "0"),
    PLAIN("EnableLogDrop", nullptr, "0"),
    PLAIN("ManualZarp", nullptr, "0"),
    PLAIN("encoder_restart_sync_loss", nullptr, "1"),
    PLAIN("EnableAutoStart", nullptr, "1"),
    PLAIN("UseMPUDP", nullptr, "1"),
    PLAIN("video_3d", nullptr, "1"),
    PLAIN("JITTER_RTT_X", nullptr, "2"),
    PLAIN("ABN_AVG", nullptr, "5"),
    PLAIN("MPUDP_CWND_MIN", nullptr, "5"),
    PLAIN("JITTER2_PERCENT", nullptr, "10"),
    PLAIN("codecPreferQualityI", nullptr, "40"),
    PLAIN("codecPreferQualityP", nullptr, "40"),
    PLAIN("ABN_TIME", nullptr, "60"),
    PLAIN("MPUDP_CWND_MAX", nullptr, "75"),
    PLAIN("MPUDP_MAX_BRT", nullptr, "120"),
    PLAIN("MPUDP_CWND", nullptr, "200"),
    PLAIN("MPUDP_ACK_TO", nullptr, "1000"),
    PLAIN("MPUDP_SND_TO", nullptr, "2000"),
    PLAIN("NetworkTestMaxMs", nullptr, "2000"),
    PLAIN("resolution", nullptr, "3"),
    PLAIN("MaxBitrate", nullptr, "3000"),
    PLAIN("nativecolorspace", nullptr, "65535"),
    PLAIN("intskip", nullptr, ""),
    PLAIN("intskip1", nullptr, ""),
    PLAIN("intskip2", nullptr, ""),
    PLAIN("intskip3", nullptr, ""),
    PLAIN("intskip4", nullptr, ""),
    PLAIN("IpSkip", nullptr, ""),
    PLAIN("IpSkip0", nullptr, ""),
    PLAIN("IpSkip1", nullptr, ""),
    PLAIN("IpSkip2", nullptr, ""),
    PLAIN("IpSkip3", nullptr, ""),
    PLAIN("IpSkip4", nullptr, ""),
    PLAIN("Meta_Slug", nullptr, ""),
    PLAIN("Meta_DecViaGateway", nullptr, ""),
    PLAIN("Meta_Location", nullptr, ""),
    PLAIN("Meta_Connectivity", nullptr, ""),
    PLAIN("Meta_Reporter", nullptr, ""),
    PLAIN("Meta_Producer", nullptr, ""),
    PLAIN("Meta_Network1", nullptr, ""),
    PLAIN("Meta_Network2", nullptr, ""),
    PLAIN("Meta_Network3", nullptr, ""),
    PLAIN("Meta_KitName", nullptr, "kit_notset"),

    // Plain settings stored under another key.
    PLAIN("audio-input", "audio_input", "0"),
    PLAIN("audioonly", "codecAudioOnly", "0"),
    PLAIN("channels", "SoundChannels", "2"),
    PLAIN("color", "ColorSpace", "0"),
    PLAIN("decoderip", "DecoderIP", "10.0.2.125"),
    PLAIN("decoderip2", "DecoderIP2", "10.0.2.125"),
    PLAIN("deinterlace", "codecEnableDeinterlace", "0"),
    PLAIN("fec", "FEC", "0"),
    PLAIN("framerate", "codecHalfFrameRate", "0"),
    PLAIN("minmax-filter", "codecEnableMinMaxF", "0"),
    PLAIN("odct-filter", "codecEnableOdctF", "0"),
    PLAIN("port", "udp_port", "1770"),
    PLAIN("packetsize", "IP_PackSize", "1392"),
    PLAIN("recycleintra", "codecRecycleIntraBlock", "0"),
    PLAIN("shuffle", "ShuffleMaxIndex", "0"),
    PLAIN("soft-filter", "codecEnableSoftF", "0"),
    PLAIN("ttl", "TTL", "175"),
    PLAIN("vbr", "BufferSuze", "3"),
    PLAIN("video-standard", "video_rate", "0"),
    PLAIN("video-bits", "video_bits", "8"),
    PLAIN("video-source", "video_source", "0"),

    // Settings whose set does more.
    THEN_MENU("downconvert", nullptr, "0"),
    THEN_MENU("downconvertHD", nullptr, "0"),
    THEN_MENU("downconvert_progressive", nullptr, "0"),
    THEN_MENU("networkmultiplex", "Multiplex", "2"),
    THEN_MENU("sdonly", "SDOnly", "0"),
    THEN_MENU("useabn", "UseABN", "0"),
    {"enablestuffing", kWhole, kItemEither, PlainSettingThen<SetStuffingFlag>, "EnableStuffing", "0", true},
    {"enablesmartstuffing", kWhole, kItemEither, PlainSettingThen<SetSmartStuffingFlag>, "EnableSmartStuffing", "0",
     true},
    {"EncoderPreviewOverlay", kWhole, kItemEither, PlainSettingThen<SetPreviewOverlayFlag>, nullptr, "0", true},
    {"TransmitMetadata", kWhole, kItemEither, PlainSettingThen<SetMetadataFlag>, nullptr, "0", true},
    {"TransmitMetadataGPS", kWhole, kItemEither, PlainSettingThen<SetMetadataGpsFlag>, nullptr, "0", true},
    {"Meta_GPS_X", kWhole, kItemEither, PlainSettingThen<SetMetadataGpsFlag>, nullptr, "", true},
    {"Meta_GPS_Y", kWhole, kItemEither, PlainSettingThen<SetMetadataGpsFlag>, nullptr, "", true},
    {"iframe", kWhole, kItemEither, PlainSettingThen<ApplyIFrameDistance>, "codecMAXIFrameDistance", "300", true},
    {"iframedist", kWhole, kItemEither, PlainSettingThen<ApplyIFrameDistance>, "codecMAXIFrameDistance", "300", true},
    {"RemoteModePHP", kWhole, kItemEither, PlainSettingThen<ApplyPeerMode>, nullptr, "2", true},
    {"video-standard-hdtv", kWhole, kItemEither, PlainSettingThen<ApplyVideoStandard>, "video_type", "0", true},
    {"codecWatermarkFile", kWhole, kItemEither, PlainSettingThen<ApplyWatermarkFile>, nullptr, kDefaultWatermarkFile,
     true},
    {"TimeSyncMode", kWhole, kItemEither, PlainSettingThen<ApplyTimeSync>, nullptr, "0", true},
    {"TimeSyncPort", kWhole, kItemEither, PlainSettingThen<ApplyTimeSync>, nullptr, "4321", true},
    {"TimeSyncGroup", kWhole, kItemEither, PlainSettingThen<ApplyTimeSync>, nullptr, "226.1.1.1", true},
    {"TimeSyncInterface", kWhole, kItemEither, PlainSettingThen<ApplyTimeSync>, nullptr, "eth*,en0*,enp0s*", true},
    THEN_RESTART("Force3D", "0", "Force3D state changed", 1),
    {"FileSource", kWhole, kItemEither, PlainSettingThen<ApplyFileSource>, nullptr, "", true, "FileSource", 1},
    THEN_RESTART("CaptureDolbyRaw", "0", "PHP: CaptureDolbyRaw changed", 1),
    THEN_RESTART("QuorvelVideoBlocks", "8", "QuorvelVideoBlocks changed", 1),
    {"logging", kWhole, kItemEither, PlainSettingThenRestart, "LOG", "0", true, "LOG state changed", 2},
    {"samplerate", kWhole, kItemGet, SampleRateInForce, nullptr, nullptr, true},
    {"samplerate", kWhole, kItemSet, PlainSetting, "AudioSamplingRate", "48000", true},

    // Computed and other items.
    {"action", kWhole, kItemEither, MenuAction, nullptr, nullptr, true},
    {"codec_version", kWhole, kItemEither, CodecVersion, nullptr, nullptr, true},
    {"audiocodec", kWhole, kItemEither, AudioCodec, nullptr, nullptr, true},
    {"bitrate", kWhole, kItemGet, TargetBitrateGet, nullptr, nullptr, true},
    {"bitrate", kWhole, kItemSet, TargetBitrateSet, nullptr, nullptr, true},
    {"downconvert_active", kWhole, kItemEither, DownconversionActive, nullptr, nullptr, true},
    {"dropreason", kWhole, kItemGet, DropReasonsGet, nullptr, nullptr, true},
    {"dropreason", kWhole, kItemSet, DropReasonsClear, nullptr, nullptr, true},
    {"inputsignal", kWhole, kItemGet, InputSignal, nullptr, nullptr, true},
    {"ishdtv", kWhole, kItemEither, IsHdtv, nullptr, nullptr, true},
    {"is3D", kWhole, kItemEither, Is3D, nullptr, nullptr, true},
    {"isstreaming", kWhole, kItemEither, IsStreaming, nullptr, nullptr, true},
    {"isrecording", kWhole, kItemEither, IsRecording, nullptr, nullptr, true},
    {"presetname", kWhole, kItemGet, PresetName, nullptr, nullptr, true},
    {"networkmode", kWhole, kItemGet, PlainSetting, "NetworkModeInfo", "ALL", true},
    {"NetworkModeInfo", kWhole, kItemGet, PlainSetting, nullptr, "ALL", true},
    {"NetworkModeInfo", kWhole, kItemSet, NetworkModeChoice, nullptr, nullptr, true},
    {"read_setting", kWhole, kItemEither, ReadSetting, nullptr, nullptr, false},
    {"recordstream", kWhole, kItemEither, Record, nullptr, nullptr, false, nullptr, 1},
    {"record", kWhole, kItemEither, Record, nullptr, nullptr, false, nullptr, 0},
    {"stoprecord", kWhole, kItemEither, StopRecord, nullptr, nullptr, false},
    {"superimpose", kWhole, kItemGet, SuperimposeGet, nullptr, nullptr, true},
    {"superimpose", kWhole, kItemSet, SuperimposeSet, nullptr, nullptr, true},
    {"stats_int_num", kWhole, kItemEither, LinkCount, nullptr, nullptr, true},
    {"stats_int", kWhole, kItemEither, LinkStats, nullptr, nullptr, true},
    {"timecode", kWhole, kItemEither, TimecodeWord, nullptr, nullptr, true},
    {"timecodetext", kWhole, kItemEither, TimecodeText, nullptr, nullptr, true},
    {"timeshift", kWhole, kItemEither, TimeSyncText, nullptr, nullptr, true},
    {"timesynctext", kWhole, kItemEither, TimeSyncText, nullptr, nullptr, true},
    {"codecWatermark", kWhole, kItemGet, PlainSetting, nullptr, "0", true},
    {"codecWatermark", kWhole, kItemSet, WatermarkSet, nullptr, nullptr, true},
};

#undef PLAIN
#undef THEN_MENU
#undef THEN_RESTART

bool NameMatches(const ControlItem& item, const char* name) {
  // Only the length of the row's name is compared, so "audiolevel" would also catch "audiolevels";
  // that is why the longer name stands first in the table.
  if (item.match == ItemMatch::kNamePrefix) return strncasecmp(name, item.name, strlen(item.name)) == 0;
  return strcasecmp(name, item.name) == 0;
}

// Anything but a get counts as a set, so RunControlItems must turn commands away before calling
// this.
uint8_t ModeBit(RequestMode mode) { return mode == RequestMode::kGet ? kItemGet : kItemSet; }

}  // namespace

// Saturates where the settings' ItemInteger falls back to a default: 9999999999 gives INT_MAX
// where long has 64 bits. Null and text without a number give 0, which callers treat as "no id",
// "off" or "the last value".
int LeadingInteger(const char* value) {
  const long number = strtol(value ? value : "", nullptr, 10);
  if (number > INT_MAX) return INT_MAX;
  if (number < INT_MIN) return INT_MIN;
  return int(number);
}

// A named function with external linkage for a template that is private to this unit, so rows
// elsewhere can use it as their handler.
bool PlainSetting(ItemCall& call, const ControlItem& item) { return PlainSettingThen<NoEffect>(call, item); }

bool PlainSettingThenRestart(ItemCall& call, const ControlItem& item) {
  return PlainSettingThen<RaiseRowRestart>(call, item);
}

bool PlainSettingThenMenuSetUp(ItemCall& call, const ControlItem& item) {
  return PlainSettingThen<ScheduleMenuSetUp>(call, item);
}

void WriteMenuValueText(ItemCall& call, int actionId) {
  LcdMenuValueText(actionId, call.work, sizeof(call.work));
  // An empty menu text is replaced, so the client still gets a word to show for an id without a
  // value.
  if (call.work[0] == '\0') strlcpy(call.work, "NONE", sizeof(call.work));
}

// The span points at the static table, so it stays valid as long as the program runs.
std::span<const ControlItem> ControlItemTable() { return kItems; }

const ControlItem* RunControlItems(ItemCall& call, bool readOnly) {
  // Commands have their own table; without this test ModeBit would treat one as a set.
  if (call.mode == RequestMode::kCommand) return nullptr;
  const uint8_t modeBit = ModeBit(call.mode);
  for (const ControlItem& item : kItems) {
    if ((item.modes & modeBit) == 0 || !NameMatches(item, call.name)) continue;
    // A read-only peer needs both a get and a pure-read row, so rows marked pure still refuse its
    // sets. The check runs before the handler: the first matching row refuses, even if its handler
    // would have declined in favour of a later one.
    if (readOnly && (call.mode != RequestMode::kGet || !item.pureRead)) {
      call.answer.AddText("unsupported");
      // Returning the row tells the caller that the request has been answered, so the refusal is
      // not mistaken for an unknown name.
      return &item;
    }
    // A handler that declines must leave the answer untouched, because a later row may still fill
    // it. A get of "EncoderPreviewOverlay" first meets the "encoder" prefix row, is declined there
    // and then reaches its own row.
    if (item.handler(call, item)) return &item;
  }
  return nullptr;
}
