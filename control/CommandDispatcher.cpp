/*
 * Carries out numbered commands by table: PerformCommand finds the row whose identifier range
 * holds the number and runs that row's steps in a fixed order. A preset load comes first because
 * it can end the command; then come the pause, the settings writes, the other actions, the
 * scheduled network set-up and the restart event. Settings go to the profile, and some also to an
 * atomic word that running code reads without waiting for a rebuild. A new command is normally a
 * new row, and code changes only when it needs a new kind of value, switch or action.
 */
#include "control/CommandDispatcher.h"

#include <atomic>
#include <cstring>

#include "capture/CaptureChainSettings.h"
#include "capture/CaptureFront.h"
#include "capture/video/VideoEncoder.h"
#include "control/AppState.h"
#include "control/RestartProtocol.h"
#include "control/TransportLog.h"
#include "control/UserPresets.h"
#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/xml/XmlFileReplacement.h"
#include "transport/NetworkSettings.h"
#include "transport/SendLayer.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr const char* kModeSwitchFile = "2000.txt";
// Must differ from kRestartCodeExit, which would end the program instead of rebuilding the chain,
// and from 0, which reads as no restart pending.
constexpr int kRestartCodeRebuild = 1;

// How a row computes the value it stores under a key.
enum class Value : uint8_t {
  kConstant,     // the number
  kOffset,       // the identifier minus the number
  kToggle,       // the negation of the key read with the number as default; the switch follows
  kToggleSwitch, // the negation of the in-memory switch
  kCycle,        // the in-memory switch + 1, 0 after the number
  kNotVanc,      // the negation of the capture's current switch; it changes at the next rebuild
  // This and the next work like kNotVanc, on the capture's sd16by9 and sdOnly switches.
  kNotSd16by9,
  kNotSdOnly,
};

// The in-memory word a key's value goes to as well.
enum class Switch : uint8_t { kNone, kStuffing, kSmartStuffing, kZarp, kMetadata, kSyncLossRestart };

// One setting to store. What the number means depends on the value kind: a constant, a base to
// subtract, a default or an upper limit. A null key marks an unused entry.
struct KeyWrite {
  const char* key = nullptr;
  Value value = Value::kConstant;
  int number = 0;
  Switch word = Switch::kNone;
};

// What a row does besides storing settings.
enum class Action : uint8_t {
  kNone,
  kLoadPreset,   // the slot identifier minus the row's first identifier; stops the row when empty
  kLoadFactory,  // labelled the current preset; loads slot -1, the factory set
  kSavePreset,   // the current preset (-1)
  kIntraRefresh,
  kMarkerPacket,
  kEncoderLog,
  kModeSwitch,
};

// One row: its steps run in this order (the action after the writes).
struct CommandRow {
  // Both ends belong to the range; a row for a single command has the same number twice.
  int first;
  int last;
  const char* log = nullptr;     // logged at level 3 with the insert
  const char* insert = "";
  bool pause = false;
  // Filled from the front, because StoreWrites stops at the first entry without a key.
  KeyWrite writes[3] = {};
  Action action = Action::kNone;
  const char* word = nullptr;    // the mode word of a mode switch
  // Asks for the network set-up to run later on the main thread, after the writes are stored.
  bool schedule = false;
  const char* rebuild = nullptr; // the restart reason
};

constexpr KeyWrite Set(const char* key, int value) { return {key, Value::kConstant, value}; }
// The default must match the one the setting's reader uses: with default 1 and no stored key, the
// first toggle stores 0, which is the change the user expects to see.
constexpr KeyWrite Toggle(const char* key, int defaultValue, Switch word = Switch::kNone) {
  return {key, Value::kToggle, defaultValue, word};
}
// Lets one row serve a run of identifiers: with base 5000, command 5004 stores 4.
constexpr KeyWrite Offset(const char* key, int base) { return {key, Value::kOffset, base}; }

// Builds the common kind of row. At most three writes fit, since the loop copies them into the
// fixed array without a check.
constexpr CommandRow Row(int first, int last, bool pause, std::initializer_list<KeyWrite> writes,
                         bool schedule, const char* rebuild) {
  // Only the range is given here; the remaining members take their defaults, so the row starts
  // with no log text, no writes and no action.
  CommandRow row{first, last};
  row.pause = pause;
  int i = 0;
  for (const KeyWrite& write : writes) row.writes[i++] = write;
  row.schedule = schedule;
  row.rebuild = rebuild;
  return row;
}

// A row for one identifier that announces the choice, pauses encoding and stores, but neither
// schedules the network set-up nor raises a restart. The insert fills the %s of the log text; a
// text without %s ignores it.
constexpr CommandRow Logged(int id, const char* log, const char* insert,
                            std::initializer_list<KeyWrite> writes) {
  CommandRow row = Row(id, id, true, writes, false, nullptr);
  row.log = log;
  row.insert = insert;
  return row;
}

// A row that only acts: no pause, no settings, no network set-up and no restart.
constexpr CommandRow Acting(int first, int last, Action action, const char* word = nullptr) {
  CommandRow row{first, last};
  row.action = action;
  row.word = word;
  return row;
}

// Takes the row by value and returns the changed copy, so it can wrap Row() inside the table.
constexpr CommandRow WithAction(CommandRow row, Action action) {
  row.action = action;
  return row;
}

// Names for the bare true and false arguments, to keep the table readable.
constexpr bool kPause = true;
constexpr bool kNoPause = false;
constexpr bool kSchedule = true;
constexpr bool kNoSchedule = false;

// The ranges do not overlap, so the order of the rows has no effect; keep it so, because FindRow
// takes the first match. Ranges with an offset store the position within the range: 40013 sets
// downconvert to 1 and resolution to 2, while 40071 sets downconvert to 0 and resolution to 1.
// Resolutions outside such a run have rows of their own with a constant.
const CommandRow kRows[] = {
    Row(301, 301, kPause, {Set("Network", 0)}, kSchedule, "ID_IP"),
    Row(313, 313, kPause, {Toggle("Enable_IP_Monitor", 0)}, kSchedule, "ID_ENABLE_MONITOR"),
    Row(700, 700, kPause, {Set("Multiplex", 1)}, kSchedule, "ID_MULTIPLEX"),
    Row(701, 701, kPause, {Set("Multiplex", 0)}, kSchedule, "ID_BROADCAST"),
    Row(703, 703, kPause, {Set("Multiplex", 2)}, kSchedule, "ID_DISABLE_SECOND"),
    Row(1021, 1021, kNoPause, {}, kNoSchedule, "IDC_RESTART"),
    Acting(1032, 1032, Action::kIntraRefresh),
    Row(5000, 5031, kPause, {Offset("FEC", 5000)}, kSchedule, nullptr),
    Row(5100, 5100, kPause, {Offset("ShuffleMaxIndex", 5100)}, kSchedule, nullptr),
    Row(5103, 5103, kPause, {Offset("ShuffleMaxIndex", 5100)}, kSchedule, nullptr),
    Row(5105, 5105, kPause, {Offset("ShuffleMaxIndex", 5100)}, kSchedule, nullptr),
    Row(5110, 5110, kPause, {Offset("ShuffleMaxIndex", 5100)}, kSchedule, nullptr),
    Row(5120, 5120, kPause, {Offset("ShuffleMaxIndex", 5100)}, kSchedule, nullptr),
    WithAction(Row(6100, 6139, kPause, {}, kSchedule, "LoadPreset"), Action::kLoadPreset),
    WithAction(Row(6201, 6201, kPause, {}, kSchedule, "LoadPreset"), Action::kLoadFactory),
    Acting(6202, 6202, Action::kSavePreset),
    Row(6205, 6205, kNoPause, {Toggle("TransmitMetadata", 1, Switch::kMetadata)}, kNoSchedule, nullptr),
    Row(6206, 6206, kNoPause, {{"UseMPUDP", Value::kToggleSwitch, 0, Switch::kZarp}}, kSchedule,
        "UseMPUDP"),
    // The codec switches take effect at the next rebuild, which reads them with these defaults.
    Row(40005, 40005, kNoPause, {Toggle("codecEnableMinMaxF", 0)}, kNoSchedule, nullptr),
    Row(40006, 40006, kNoPause, {Toggle("codecEnableSoftF", 0)}, kNoSchedule, nullptr),
    Row(40032, 40032, kNoPause, {Toggle("EnableLine21", 0)}, kNoSchedule, nullptr),
    Row(40036, 40036, kNoPause, {Toggle("codecEnableDeinterlace", 0)}, kNoSchedule, nullptr),
    Row(40038, 40038, kNoPause, {Toggle("EncoderSwapFields", 0)}, kNoSchedule, nullptr),
    Row(40044, 40044, kNoPause, {Toggle("EncoderMonitorCPU", 1)}, kNoSchedule, nullptr),
    Row(40045, 40045, kNoPause, {Toggle("EncoderLivePreview", 1)}, kNoSchedule, nullptr),
    Row(40059, 40059, kNoPause, {Toggle("codecRecycleIntraBlock", 0)}, kNoSchedule, nullptr),
    Row(40066, 40066, kNoPause, {Toggle("FullDuplex", 0)}, kNoSchedule, nullptr),
    Acting(40008, 40008, Action::kMarkerPacket),
    Logged(40009, "Mono Audio is selected", "", {Set("SoundChannels", 1)}),
    Logged(40010, "Stereo Audio is selected", "", {Set("SoundChannels", 2)}),
    Logged(40042, "4-ch Audio is selected", "", {Set("SoundChannels", 4)}),
    Logged(40043, "5.1 Audio is selected", "", {Set("SoundChannels", 6)}),
    Logged(40064, "8-ch Audio is selected", "", {Set("SoundChannels", 8)}),
    Logged(40040, "44.1 kHz Audio is selected", "", {Set("AudioSamplingRate", 44100)}),
    Logged(40041, "48 kHz Audio is selected", "", {Set("AudioSamplingRate", 48000)}),
    Logged(40015, "AAC %sAudio is selected", "", {Set("AudioCodec", 0), Set("Lowbitrate", 0)}),
    Logged(40031, "AAC %sAudio is selected", "LB ", {Set("AudioCodec", 0), Set("Lowbitrate", 1)}),
    Logged(40016, "GSM %sAudio is selected", "",
           {Set("AudioCodec", 1), Set("SoundChannels", 1), Set("Lowbitrate", 0)}),
    Logged(40019, "GSM %sAudio is selected", "LB ",
           {Set("AudioCodec", 1), Set("SoundChannels", 1), Set("Lowbitrate", 1)}),
    Logged(40030, "SPX %sAudio is selected", "",
           {Set("AudioCodec", 2), Set("SoundChannels", 1), Set("Lowbitrate", 0)}),
    Logged(40063, "SPX %sAudio is selected", "LB ",
           {Set("AudioCodec", 2), Set("SoundChannels", 1), Set("Lowbitrate", 1)}),
    Logged(40082, "PCM Audio is selected", "", {Set("AudioCodec", 3)}),
    Row(40011, 40014, kPause, {Set("downconvert", 1), Offset("resolution", 40011)}, kNoSchedule, nullptr),
    Row(40018, 40018, kPause, {Set("downconvert", 1), Set("resolution", 4)}, kNoSchedule, nullptr),
    Row(40039, 40039, kPause, {Set("downconvert", 1), Set("resolution", 5)}, kNoSchedule, nullptr),
    Row(40062, 40062, kPause, {Set("downconvert", 1), Set("resolution", 6)}, kNoSchedule, nullptr),
    Row(40070, 40073, kPause, {Set("downconvert", 0), Offset("resolution", 40070)}, kNoSchedule, nullptr),
    Row(40074, 40074, kPause, {Set("downconvert", 0), Set("resolution", 6)}, kNoSchedule, nullptr),
    Row(40020, 40020, kNoPause, {Set("codecHalfFrameRate", 0)}, kNoSchedule, nullptr),
    Row(40021, 40021, kNoPause, {Set("codecHalfFrameRate", 1)}, kNoSchedule, nullptr),
    Row(40022, 40022, kNoPause, {Set("codecHalfFrameRate", 2)}, kNoSchedule, nullptr),
    Row(40023, 40023, kNoPause, {Set("codecHalfFrameRate", 3)}, kNoSchedule, nullptr),
    Row(40024, 40024, kNoPause, {Set("codecHalfFrameRate", 4)}, kNoSchedule, nullptr),
    Row(40025, 40025, kNoPause, {Set("codecHalfFrameRate", 9)}, kNoSchedule, nullptr),
    Row(40026, 40026, kNoPause, {Set("codecHalfFrameRate", 34)}, kNoSchedule, nullptr),
    Row(40027, 40027, kPause, {Toggle("codecEnableOdctF", 0)}, kNoSchedule, nullptr),
    Row(40028, 40028, kPause, {Set("ColorSpace", 0)}, kNoSchedule, nullptr),
    Row(40029, 40029, kPause, {Set("ColorSpace", 1)}, kNoSchedule, nullptr),
    Row(40083, 40083, kPause, {Set("ColorSpace", 2)}, kNoSchedule, nullptr),
    Row(40048, 40048, kNoPause,
        {{"encoder_restart_sync_loss", Value::kCycle, 2, Switch::kSyncLossRestart}}, kNoSchedule,
        nullptr),
    Row(40049, 40049, kNoPause, {Toggle("EnableStuffing", 0, Switch::kStuffing)}, kSchedule, nullptr),
    Row(40078, 40078, kNoPause, {Toggle("EnableSmartStuffing", 0, Switch::kSmartStuffing)}, kSchedule,
        nullptr),
    WithAction(Row(40050, 40050, kNoPause, {Toggle("LOG", 0)}, kNoSchedule, nullptr), Action::kEncoderLog),
    Row(40051, 40051, kPause, {{"CaptureVANC", Value::kNotVanc}}, kNoSchedule, nullptr),
    Row(40058, 40058, kNoPause, {Set("UseABN", 0)}, kSchedule, "ID_ABN"),
    Row(40067, 40067, kPause, {{"sd_16_9", Value::kNotSd16by9}}, kNoSchedule, nullptr),
    Row(40068, 40068, kPause, {{"SDOnly", Value::kNotSdOnly}}, kNoSchedule, nullptr),
    Row(40081, 40081, kNoPause, {Toggle("EncryptionMode", 0)}, kSchedule, "Encryption mode changed"),
    Acting(40037, 40037, Action::kModeSwitch, "DECODER "),
    Acting(40052, 40052, Action::kModeSwitch, "SD_ENCODER "),
    Acting(40053, 40053, Action::kModeSwitch, "HD_ENCODER "),
    Acting(40054, 40054, Action::kModeSwitch, "SD_DECODER "),
    Acting(40055, 40055, Action::kModeSwitch, "HD_DECODER "),
    Acting(40060, 40060, Action::kModeSwitch, "3D_DECODER "),
};

// The real actions, behind an interface so that InstallCommandActions can put others in their
// place.
class ProgramCommandActions : public CommandActions {
 public:
  void SendMarkerPacket() override { ::SendMarkerPacket(); }
  void OpenEncoderLog() override { ::OpenEncoderLog(); }
};

// Never destroyed: the panel's thread may still run a command while the process exits.
CommandActions& ProgramActions() {
  // Built on first use; the language makes that happen once even when two threads arrive together.
  static CommandActions* const actions = new ProgramCommandActions;
  return *actions;
}
std::atomic<CommandActions*> g_installedActions{nullptr};

CommandActions& Actions() {
  // A single load, so the pointer tested is the pointer used.
  CommandActions* installed = g_installedActions.load();
  return installed ? *installed : ProgramActions();
}

// Maps a switch name to the live atomic it stands for; null when the write touches the profile
// only.
std::atomic<int>* SwitchWord(Switch word) {
  switch (word) {
    case Switch::kStuffing: return &g_EnableStuffing;
    case Switch::kSmartStuffing: return &g_EnableSmartStuffing;
    case Switch::kZarp: return &g_UseZarp;
    case Switch::kMetadata: return &g_TransmitMetadata;
    case Switch::kSyncLossRestart: return &CaptureFront().restartOnSyncLoss;
    case Switch::kNone: break;
  }
  return nullptr;
}

// Any non-zero value counts as on, so a stored 5 becomes 0 and the next toggle gives 1.
int Negation(int value) { return value == 0 ? 1 : 0; }

// capture: the capture's switches, taken before the batch (the chain-formats lock is never taken
// under the profile's).
int ValueOf(const KeyWrite& write, int identifier, const CaptureOptions& capture) {
  // Null for a write without a switch. The kToggleSwitch and kCycle cases use it unchecked, so a
  // row with either of them must name a switch.
  std::atomic<int>* word = SwitchWord(write.word);
  switch (write.value) {
    case Value::kConstant: return write.number;
    case Value::kOffset: return identifier - write.number;
    // Reads the profile and not the word: if the two have drifted apart, the profile decides and
    // StoreWrites brings the word back in line.
    case Value::kToggle: return Negation(g_ProfSect.GetInt(write.key, write.number));
    case Value::kToggleSwitch: return Negation(word->load());
    case Value::kCycle: {
      // With the number 2 the value runs 0, 1, 2 and back to 0; a word already above the limit
      // also returns to 0.
      const int next = word->load() + 1;
      return next > write.number ? 0 : next;
    }
    case Value::kNotVanc: return Negation(capture.captureVanc);
    case Value::kNotSd16by9: return Negation(capture.sd16by9);
    case Value::kNotSdOnly: return Negation(capture.sdOnly);
  }
  return 0;
}

// Tells whether a row needs the capture's current switches, so that other rows never ask for them.
// A new value kind that reads the capture must be added here, or it would be computed from default
// options.
bool ReadsCapture(const CommandRow& row) {
  for (const KeyWrite& write : row.writes) {
    if (write.value == Value::kNotVanc || write.value == Value::kNotSd16by9 ||
        write.value == Value::kNotSdOnly) {
      return true;
    }
  }
  return false;
}

void StoreWrites(const CommandRow& row, int identifier) {
  // Must stay above the batch, for the lock order given at ValueOf.
  const CaptureOptions capture = ReadsCapture(row) ? ChainOptionsNow() : CaptureOptions{};
  // Stays open to the end of the function, so it spans the reads that toggles depend on as well as
  // the stores.
  CProfBatch batch(g_ProfSect);
  for (const KeyWrite& write : row.writes) {
    if (!write.key) break;
    const int value = ValueOf(write, identifier, capture);
    g_ProfSect.SetInt(write.key, value);
    // The word gets the very value just stored, so running code and the next load of the settings
    // agree.
    if (std::atomic<int>* word = SwitchWord(write.word)) word->store(value);
  }
}

void SwitchMode(const char* word) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "IDC_SET as ... %s", word);
  // Replaced whole: whoever reads the file after a kill finds the old word or the new one.
  CXmlFileReplacement file(kModeSwitchFile);
  // A failure here or at the commit leaves the program running in its present mode.
  if (!file.Open()) return;
  file.Write(word, strlen(word));
  if (!file.Commit()) return;
  LogPrint(LOG_WARNING, LogTimer(), kTag, "Application EXIT called, reason: %s\n", "SWITCH to DECODER");
  // Set only once the new word is committed; an exit requested earlier could leave the old mode's
  // word for whoever reads the file next.
  ExitRequested.store(1);
}

const CommandRow* FindRow(int identifier) {
  // A plain scan is enough for a short table. An identifier in a gap, such as 702 or 5101, matches
  // nothing.
  for (const CommandRow& row : kRows) {
    if (identifier >= row.first && identifier <= row.last) return &row;
  }
  return nullptr;
}

// Runs a row's action; false when the row stops there.
bool RunAction(const CommandRow& row, int identifier) {
  switch (row.action) {
    case Action::kNone: return true;
    // Command 6100 loads slot 0 and 6139 loads slot 39. A zero result stops the row before the
    // pause, the network set-up and the restart.
    case Action::kLoadPreset: return LoadPresetValues(identifier - row.first) != 0;
    case Action::kLoadFactory: return LoadPresetValues(kFactoryPresetSlot) != 0;
    case Action::kSavePreset: SavePreset(-1); return true;
    // Only raises a flag for the video encoder; the command does not wait for the intra picture.
    case Action::kIntraRefresh: VideoFigures().forceIntra.store(1); return true;
    case Action::kMarkerPacket: Actions().SendMarkerPacket(); return true;
    // Runs after StoreWrites has flipped "LOG", so the setting already holds its new value when
    // the log is opened.
    case Action::kEncoderLog: Actions().OpenEncoderLog(); return true;
    case Action::kModeSwitch: SwitchMode(row.word); return true;
  }
  return true;
}

// Names the actions whose result can cancel the row. PerformCommand asks twice, once to run them
// early and once to keep them from running again after the writes.
bool ActsBeforePause(Action action) {
  return action == Action::kLoadPreset || action == Action::kLoadFactory;
}

}  // namespace

// Unknown identifiers are ignored without a log entry. The order of the steps matters: the
// settings must be stored before the network set-up is scheduled and the restart raised, since
// either may be picked up by another thread at once and would then read the old values.
void PerformCommand(int identifier) {
  const CommandRow* row = FindRow(identifier);
  if (!row) return;
  // The row's text is itself the format, so a percent sign in the table must belong to a
  // conversion that the insert fills.
  if (row->log) LogPrint(LOG_INFO, LogTimer(), kTag, row->log, row->insert);
  // A preset load decides whether the row goes on: an empty slot changes nothing.
  if (ActsBeforePause(row->action) && !RunAction(*row, identifier)) return;
  // Nothing in this function resumes encoding afterwards.
  if (row->pause) SafePauseEncoding();
  // Looking at the first entry is enough because writes are filled from the front; rows without
  // settings open no batch.
  if (row->writes[0].key) StoreWrites(*row, identifier);
  if (!ActsBeforePause(row->action)) RunAction(*row, identifier);
  if (row->schedule) ScheduleSetUpNetworkMenu();
  if (row->rebuild) RaiseRestartEvent(row->rebuild, kRestartCodeRebuild);
}

void PresetsChangedHook() {}

void ApplySettingsHook() {}

// Withdraws a network set-up that was scheduled but has not yet run.
void ClearScheduledMenu() { ScheduledNetworkMenu.store(0); }

// Null brings back the program's own actions. The object is not owned here and must outlive every
// command that may use it.
void InstallCommandActions(CommandActions* actions) {
  g_installedActions.store(actions);
}
