/*
 * Stands in for the program behind the control socket: a call is written down as a text line,
 * answered from a public field or a fixed text, or both. Record builds the lines, and CallsOf and
 * Called search them afterwards. Text answers go through Write into the caller's buffer. Apart
 * from the drop counters, the watermark flag and the input state, a call changes none of the
 * answers, so a test sets the fields before it sends a request.
 */
#include "FakeControlServices.h"

#include <cstdio>
#include <cstring>

#include "framework/system/SystemStrings.h"

namespace {

// Building a std::string from a null pointer is undefined, so null gets its own visible text. That
// keeps a missing argument, "(null)", apart from an empty one, which leaves nothing between the
// commas.
std::string Text(const char* text) { return text ? text : "(null)"; }

// strlcpy cuts the value to size - 1 characters and terminates it, so a short buffer gives a
// shortened answer instead of an overrun.
void Write(char* text, size_t size, const std::string& value) { strlcpy(text, value.c_str(), size); }

}  // namespace

// The opening bracket is part of the comparison, so a name that begins another one does not match
// it: "SetTransmitMetadata" compares 20 characters, and the line "SetTransmitMetadataGps(1)" has a
// G where the bracket is expected.
std::vector<std::string> FakeControlServices::CallsOf(const std::string& name) const {
  std::vector<std::string> found;
  for (const std::string& call : calls) {
    if (call.compare(0, name.size() + 1, name + "(") == 0) found.push_back(call);
  }
  return found;
}

// Compares the whole line, arguments included, and says nothing about how often or in which order
// the call came.
bool FakeControlServices::Called(const std::string& line) const {
  for (const std::string& call : calls) {
    if (call == line) return true;
  }
  return false;
}

// Arguments are joined by commas without quoting. A separator argument that is itself a comma
// therefore shows up as in "GetInputList(,,BM:Card 1)", and expected lines have to be written that
// way.
void FakeControlServices::Record(const std::string& name, const std::vector<std::string>& arguments) {
  std::string line = name + "(";
  for (size_t i = 0; i < arguments.size(); ++i) line += (i ? "," : "") + arguments[i];
  calls.push_back(line + ")");
}

// Only the request is noted. Neither the restarting field nor the application-wide restart word
// moves, so a test can raise several requests in a row and count them.
void FakeControlServices::RaiseRestartEvent(const char* reason, int code) {
  Record("RaiseRestartEvent", {Text(reason), std::to_string(code)});
}
void FakeControlServices::ScheduleSetUpNetworkMenu() { Record("ScheduleSetUpNetworkMenu", {}); }
void FakeControlServices::SetTargetBitrate(int kbps) { Record("SetTargetBitrate", {std::to_string(kbps)}); }
void FakeControlServices::SetMaxIFrameDistance(int frames) { Record("SetMaxIFrameDistance", {std::to_string(frames)}); }
void FakeControlServices::ApplySettingsHook() { Record("ApplySettingsHook", {}); }
void FakeControlServices::ReloadSettings() { Record("ReloadSettings", {}); }
// The answer comes from recordResult alone. The recording field stays as it is, so a test that
// wants IsRecordingToFile to agree sets it itself.
int FakeControlServices::StartRecordToFile(const char* name, int send) {
  Record("StartRecordToFile", {Text(name), std::to_string(send)});
  return recordResult;
}
void FakeControlServices::StopRecordToFile() { Record("StopRecordToFile", {}); }
void FakeControlServices::BuildStatusText(char* text, size_t size) { Write(text, size, statusText); }
void FakeControlServices::BuildCpuStatusText(char* text, size_t size) { Write(text, size, cpuStatusText); }

void FakeControlServices::SetStuffing(int on) { Record("SetStuffing", {std::to_string(on)}); }
void FakeControlServices::SetSmartStuffing(int on) { Record("SetSmartStuffing", {std::to_string(on)}); }
void FakeControlServices::SetTransmitMetadata(int on) { Record("SetTransmitMetadata", {std::to_string(on)}); }
void FakeControlServices::SetTransmitMetadataGps(int on) { Record("SetTransmitMetadataGps", {std::to_string(on)}); }
void FakeControlServices::SetEncryptionPassphrase(const char* phrase) {
  Record("SetEncryptionPassphrase", {Text(phrase)});
}
// Leaves no line in calls; the link number comes back inside the text instead, which shows which
// link was asked for.
void FakeControlServices::FlowStatsText(int link, char* text, size_t size) {
  Write(text, size, "state=ONLINE;link=" + std::to_string(link));
}

// Copies as many levels as both the buffer and the test's list allow and returns that number. With
// n = 8 and two levels set it writes two bytes and returns 2; with n of zero or less it writes
// nothing.
int FakeControlServices::AudioLevels(uint8_t* levels, int n) {
  int count = 0;
  for (; count < n && count < int(audioLevels.size()); ++count) levels[count] = audioLevels[size_t(count)];
  return count;
}
// Besides being recorded, the call really zeroes the counters, so a later FrameDropCount reads 0.
void FakeControlServices::ClearFrameDropCounters() {
  Record("ClearFrameDropCounters", {});
  for (uint32_t& count : dropCounts) count = 0;
}
void FakeControlServices::TimeSyncStatus(char* text, size_t size) { Write(text, size, "TimeShiftMode: OFF"); }
void FakeControlServices::RestartTimeSync() { Record("RestartTimeSync", {}); }
void FakeControlServices::SetPreviewOverlay(int on) { Record("SetPreviewOverlay", {std::to_string(on)}); }
// The value is kept so that WatermarkFlag reads back what was last set.
void FakeControlServices::SetWatermarkFlag(int on) {
  Record("SetWatermarkFlag", {std::to_string(on)});
  watermark = on;
}
int FakeControlServices::SetFileOverlayFile(const char* path, int keep) {
  Record("SetFileOverlayFile", {Text(path), std::to_string(keep)});
  return overlayResult;
}

// Answers with a fixed list and no record; the separator can be seen in the answer itself.
void FakeControlServices::CapListDrivers(char* text, size_t size, const char* separator) {
  Write(text, size, "AUTO[Automatic selection]" + Text(separator) + "BM[DeckLink]");
}
void FakeControlServices::CapListDevices(char* text, size_t size, const char* separator, const char* codeList) {
  Record("CapListDevices", {Text(separator), Text(codeList)});
  Write(text, size, "AUTO[Automatic selection]" + Text(separator) + "Card 1[first]");
}
void FakeControlServices::CapListInputs(char* text, size_t size, const char* separator, const char* code,
                                        const char* device) {
  Record("CapListInputs", {Text(separator), Text(code), Text(device)});
  Write(text, size, "AUTO(-1)" + Text(separator) + "SDI(0)");
}
void FakeControlServices::CapListSources(char* text, size_t size, const char* separator) {
  Write(text, size, "AUTO[Automatic selection]" + Text(separator) + "BM:Card 1[DeckLink - first]");
}
void FakeControlServices::CapCopyStreamDriverCode(char* text, size_t size) { Write(text, size, streamDriver); }
void FakeControlServices::CapCopyStreamDeviceName(char* text, size_t size, const char* codeList) {
  Record("CapCopyStreamDeviceName", {Text(codeList)});
  Write(text, size, streamDevice);
}
// No driver is reported as null here, while CapCopyStreamDriverCode gives empty text for the same
// state. The pointer leads into streamDriver and holds only until a test changes that field.
const char* FakeControlServices::CapGetStreamDriverCode() {
  return streamDriver.empty() ? nullptr : streamDriver.c_str();
}
const char* FakeControlServices::CapGetStreamDeviceName(const char* codeList) {
  Record("CapGetStreamDeviceName", {Text(codeList)});
  return streamDevice.empty() ? nullptr : streamDevice.c_str();
}
// Accepting a selection does not carry it out: streamDriver keeps the test's value. After "QUOR"
// is accepted the driver in force still reads "BM", so each later request is compared with the
// same starting point.
int FakeControlServices::CapSetStreamDriver(const char* codeList) {
  Record("CapSetStreamDriver", {Text(codeList)});
  return acceptSelection;
}
int FakeControlServices::CapSetStreamDevice(const char* code, const char* device) {
  Record("CapSetStreamDevice", {Text(code), Text(device)});
  return acceptSelection;
}
void FakeControlServices::CapGetInputText(char* text, size_t size, const char* code, const char* device) {
  Record("CapGetInputText", {Text(code), Text(device)});
  Write(text, size, inputName);
}
int FakeControlServices::CapSetStoredInput(const char* code, const char* device, const char* input) {
  Record("CapSetStoredInput", {Text(code), Text(device), Text(input)});
  return acceptSelection;
}
void FakeControlServices::CaptureUpdateDevices() { Record("CaptureUpdateDevices", {}); }
// Returns the full length of the stored source even when the buffer was too small for it, so a
// result of size or more means the text was cut.
int FakeControlServices::CapLoadStreamSource(char* text, size_t size) {
  Write(text, size, storedSource);
  return int(storedSource.size());
}
void FakeControlServices::CapCopyStreamSourceText(char* text, size_t size) { Write(text, size, sourceText); }
int FakeControlServices::SourceSetup(const char* source) {
  Record("SourceSetup", {Text(source)});
  return acceptSelection;
}
void FakeControlServices::GetInputList(char* text, size_t size, const char* separator, const char* source) {
  Record("GetInputList", {Text(separator), Text(source)});
  Write(text, size, "SDI" + Text(separator) + "HDMI");
}
void FakeControlServices::GetInputName(char* text, size_t size, const char* source) {
  Record("GetInputName", {Text(source)});
  Write(text, size, "HDMI");
}
int FakeControlServices::SetInputName(const char* source, const char* input) {
  Record("SetInputName", {Text(source), Text(input)});
  return acceptSelection;
}

void FakeControlServices::PreviewSetQuality(int slot, int quality) {
  Record("PreviewSetQuality", {std::to_string(slot), std::to_string(quality)});
}

// Halt and Quit are only noted and return to the caller, so the test process lives on to check the
// reason.
void FakeControlServices::Halt(const char* reason) { Record("Halt", {Text(reason)}); }
void FakeControlServices::Quit(const char* reason) { Record("Quit", {Text(reason)}); }
void FakeControlServices::ScheduleStartStream() { Record("ScheduleStartStream", {}); }
void FakeControlServices::ScheduleStopStream() { Record("ScheduleStopStream", {}); }
void FakeControlServices::StartEncoder() { Record("StartEncoder", {}); }
void FakeControlServices::StopEncoder() { Record("StopEncoder", {}); }
bool FakeControlServices::Snapshot() {
  Record("Snapshot", {});
  return snapshotServed;
}
void FakeControlServices::AbnCheckTransport() { Record("AbnCheckTransport", {}); }
void FakeControlServices::StartAbn(int mode) { Record("StartAbn", {std::to_string(mode)}); }
void FakeControlServices::TestAbn(int mode) { Record("TestAbn", {std::to_string(mode)}); }
void FakeControlServices::SetAbnDecision(int decision) { Record("SetAbnDecision", {std::to_string(decision)}); }
// Hands out the state as it was before clearing. From the initial -1, a call with clear set
// returns -1 and the next call returns 0.
long FakeControlServices::CaptureInputState(bool clear) {
  Record("CaptureInputState", {clear ? "1" : "0"});
  const long state = inputState;
  if (clear) inputState = 0;
  return state;
}
void FakeControlServices::CaptureResetDevice() { Record("CaptureResetDevice", {}); }
// The enumerator's value is the index into captureTexts, so the order of those texts has to follow
// CaptureText.
void FakeControlServices::CaptureIdentity(CaptureText which, char* text, size_t size) {
  Write(text, size, captureTexts[static_cast<int>(which)]);
}
// The descriptor is written down but nothing is sent to it; previewBytes is merely the count the
// caller gets to see.
int FakeControlServices::PreviewSend(int slot, int descriptor) {
  Record("PreviewSend", {std::to_string(slot), std::to_string(descriptor)});
  return previewBytes;
}
int FakeControlServices::LogSendRing(int descriptor) {
  Record("LogSendRing", {std::to_string(descriptor)});
  return logBytes;
}
