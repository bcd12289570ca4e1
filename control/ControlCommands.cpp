/*
 * Turns the name of a control-socket request into a call on ControlServices. RunControlCommand
 * searches a constant table for the first row that matches, packs the request, the services and
 * the answer into a CommandCall, and runs the row's handler. A handler returns 1 after adding an
 * answer, or 0 when it leaves none, as the halt and the downloads do. The row's number lets
 * several names share one handler, and its read-only mark decides whether a restricted caller may
 * use it.
 */
#include "control/ControlCommands.h"

#include <strings.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "framework/Logger.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "PHPP";
constexpr size_t kStoredTextBytes = 256;

int Answer(CommandCall& call, const char* text) { return call.answer.AddText(text); }
int AnswerOne(CommandCall& call) { return Answer(call, "1"); }
// Sends what the handler has just formatted into the call's work buffer.
int AnswerWorkText(CommandCall& call) { return Answer(call, call.work); }

void LogRow(const ControlCommand& command) {
  // Rows without a log line run silently.
  if (command.logLine) LogPrint(LOG_INFO, LogTimer(), kTag, "%s", command.logLine);
}

// Unlike Quit, this adds no answer and returns 0.
int Halt(CommandCall& call, const ControlCommand& command) {
  LogRow(command);
  call.services.Halt("PHP Service HALT request");
  return 0;
}
int Quit(CommandCall& call, const ControlCommand& command) {
  LogRow(command);
  call.services.Quit("PHP Service QUIT request");
  return AnswerOne(call);
}
// The "1" acknowledges the request only; no outcome of the restart is looked at.
int Restart(CommandCall& call, const ControlCommand& command) {
  LogRow(command);
  call.services.RaiseRestartEvent("PHP: command restart", 2);
  return AnswerOne(call);
}
// Logs the row's line, runs the service call and answers "1".
template <void (ControlServices::*Action)()>
int RunService(CommandCall& call, const ControlCommand& command) {
  // The service method is a template argument, so each instantiation has the plain handler
  // signature that the table stores.
  LogRow(command);
  (call.services.*Action)();
  return AnswerOne(call);
}
int Snapshot(CommandCall& call, const ControlCommand&) { return Answer(call, call.services.Snapshot() ? "1" : "0"); }
int IsRestarting(CommandCall& call, const ControlCommand&) {
  return Answer(call, call.services.IsRestarting() ? "1" : "0");
}
int ZarpLatency(CommandCall& call, const ControlCommand&) {
  // Milliseconds become seconds with one decimal: 1300 gives "1.3 sec".
  snprintf(call.work, sizeof call.work, "%1.1f sec", call.services.ZarpLatencyMs() / 1000.0);
  return AnswerWorkText(call);
}
int SdiError(CommandCall& call, const ControlCommand&) {
  // Passes false where ResetSdiError passes true; this row is marked as a pure read and that one
  // is not.
  return call.answer.AddResult(call.services.CaptureInputState(false));
}
int ResetSdiError(CommandCall& call, const ControlCommand&) {
  call.services.CaptureInputState(true);
  return AnswerOne(call);
}
int CaptureIdentity(CommandCall& call, const ControlCommand& command) {
  // The row's number is a CaptureText value stored as int; the cast turns it back.
  call.services.CaptureIdentity(static_cast<CaptureText>(command.number), call.work, sizeof call.work);
  return AnswerWorkText(call);
}
int AbnVbr(CommandCall& call, const ControlCommand&) {
  // Read from the settings profile, not from the services' figures as the other abn_ queries are;
  // "0" stands in for a missing key.
  g_ProfSect.GetString("ABN_VBR", call.work, "0", kStoredTextBytes);
  return AnswerWorkText(call);
}
int AbnStatus(CommandCall& call, const ControlCommand&) {
  return call.answer.AddResult(call.services.AbnFigures().running);
}
int AbnBitrate(CommandCall& call, const ControlCommand&) {
  // False here means that a bitrate of 0 is shown as "0 Kbps"; AbnMinBitrate passes true and shows
  // "ANY".
  AbnBitrateText(call.services.AbnFigures().bitrateKbps, false, call.work, sizeof call.work);
  return AnswerWorkText(call);
}
int AbnTimeLeft(CommandCall& call, const ControlCommand&) {
  return call.answer.AddResult(call.services.AbnFigures().secondsLeft);
}
int AbnMaxDelay(CommandCall& call, const ControlCommand&) {
  const int ms = call.services.AbnFigures().maxDelayMs;
  // Below 1 ms there is no limit to show, so the answer is a word instead of "0.0 sec"; 1500 gives
  // "1.5 sec".
  if (ms < 1) return Answer(call, "ANY");
  snprintf(call.work, sizeof call.work, "%1.1f sec", ms / 1000.0);
  return AnswerWorkText(call);
}
int AbnMinBitrate(CommandCall& call, const ControlCommand&) {
  AbnBitrateText(call.services.AbnFigures().minBitrateKbps, true, call.work, sizeof call.work);
  return AnswerWorkText(call);
}
int AbnDecide(CommandCall& call, const ControlCommand& command) {
  LogRow(command);
  call.services.SetAbnDecision(command.number);
  return AnswerOne(call);
}
int AbnStart(CommandCall& call, const ControlCommand& command) {
  // Logs the number itself, as its rows carry no log line; AbnStream does the same.
  LogPrint(LOG_INFO, LogTimer(), kTag, "ABN START #%d received", command.number);
  call.services.StartAbn(command.number);
  return AnswerOne(call);
}
int AbnStream(CommandCall& call, const ControlCommand& command) {
  LogPrint(LOG_INFO, LogTimer(), kTag, "ABN STREAM #%d received", command.number);
  call.services.TestAbn(command.number);
  return AnswerOne(call);
}

// A download writes straight onto the connection and leaves no answer text.
bool PrepareDownload(const CommandCall& call) {
  // Without a connection there is nowhere to write, so the caller skips the download.
  if (call.descriptor < 0) return false;
  // Splits milliseconds into whole seconds and microseconds: 2500 would give 2 s and 500000 us.
  timeval limit{kDownloadSendTimeoutMs / 1000, (kDownloadSendTimeoutMs % 1000) * 1000};
  if (setsockopt(call.descriptor, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit) != 0) {
    // A failure here is only logged; the download still runs, but a peer that stops reading is
    // then not bounded by this limit.
    LogPrint(LOG_WARNING, LogTimer(), kTag, "download without a send time-out: %s", strerror(errno));
  }
  return true;
}
int Preview(CommandCall& call, const ControlCommand& command) {
  // The row's number selects which preview is sent. The handler returns 0 whether or not anything
  // was written.
  if (PrepareDownload(call)) call.services.PreviewSend(command.number, call.descriptor);
  return 0;
}
int Log(CommandCall& call, const ControlCommand&) {
  if (PrepareDownload(call)) call.services.LogSendRing(call.descriptor);
  return 0;
}

using M = ItemMatch;
constexpr M kWhole = M::kWholeName;
// CaptureText values as int, to fit the number column of the table; CaptureIdentity casts them
// back.
constexpr int kFw = static_cast<int>(CaptureText::kFirmware);
constexpr int kHw = static_cast<int>(CaptureText::kHardware);
constexpr int kSw = static_cast<int>(CaptureText::kSoftware);
constexpr int kName = static_cast<int>(CaptureText::kDeviceName);
constexpr int kInput = static_cast<int>(CaptureText::kInputName);

// Rows that change anything, or that drain what another reader would see (the log ring), are not
// pure reads.
const ControlCommand kCommands[] = {
    {"halt", kWhole, Halt, false, 0, "Service HALT request"},
    {"quit", kWhole, Quit, false, 0, "Service QUIT request"},
    {"restart", kWhole, Restart, false, 0, "PHP Restart request"},
    {"start", kWhole, RunService<&ControlServices::ScheduleStartStream>, false, 0, "START STREAM received"},
    {"stop", kWhole, RunService<&ControlServices::ScheduleStopStream>, false, 0, "STOP STREAM received"},
    {"startencoder", kWhole, RunService<&ControlServices::StartEncoder>, false, 0, "START ENCODER received"},
    {"stopencoder", kWhole, RunService<&ControlServices::StopEncoder>, false, 0, "STOP ENCODER received"},
    {"snapshot", kWhole, Snapshot, false},
    {"testabn", kWhole, RunService<&ControlServices::AbnCheckTransport>, false},
    {"isrestarting", kWhole, IsRestarting, true},
    {"zarp_latency", kWhole, ZarpLatency, true},
    {"sdi_error", kWhole, SdiError, true},
    {"reset_sdi_error", kWhole, ResetSdiError, false},
    {"resetmipi", kWhole, RunService<&ControlServices::CaptureResetDevice>, false},
    {"capture_fw_version", kWhole, CaptureIdentity, true, kFw},
    {"capture_hw_version", kWhole, CaptureIdentity, true, kHw},
    {"capture_sw_version", kWhole, CaptureIdentity, true, kSw},
    {"capture_name", kWhole, CaptureIdentity, true, kName},
    {"capture_input", kWhole, CaptureIdentity, true, kInput},
    {"abn_vbr", kWhole, AbnVbr, true},
    {"abn_status", kWhole, AbnStatus, true},
    {"abn_bitrate", kWhole, AbnBitrate, true},
    {"abn_time_left", kWhole, AbnTimeLeft, true},
    {"abn_max_delay", kWhole, AbnMaxDelay, true},
    {"abn_min_bitrate", kWhole, AbnMinBitrate, true},
    {"abn_stop", kWhole, AbnDecide, false, kAbnAccept, "ABN_STOP received"},
    {"abn_accept", kWhole, AbnDecide, false, kAbnAccept, "ABN_ACCEPT received"},
    {"abn_cancel", kWhole, AbnDecide, false, kAbnCancel, "ABN CANCEL received"},
    {"abn_next", kWhole, AbnDecide, false, kAbnNext, "ABN NEXT received"},
    {"abn_start", kWhole, AbnStart, false, 0},
    {"abn_start1", kWhole, AbnStart, false, 1},
    {"abn_start2", kWhole, AbnStart, false, 2},
    {"abn_start3", kWhole, AbnStart, false, 3},
    {"abn_start4", kWhole, AbnStart, false, 4},
    {"abn_stream", kWhole, AbnStream, false, 0},
    {"abn_stream1", kWhole, AbnStream, false, 1},
    {"abn_stream2", kWhole, AbnStream, false, 2},
    {"abn_stream3", kWhole, AbnStream, false, 3},
    {"abn_stream7", kWhole, AbnStream, false, 7},
    {"getbmp", M::kNamePrefix, Preview, true, 0},
    {"getjpg", M::kNamePrefix, Preview, true, 1},
    {"getfhd", M::kNamePrefix, Preview, true, 2},
    {"getlog", kWhole, Log, false},
};

bool CommandMatches(const ControlCommand& command, const char* name) {
  // Compares only as many characters as the row's name has, ignoring case, so "getjpg" also
  // accepts "GETJPG?x=1". Whole-name rows need equal length, which keeps "start" from catching
  // "startencoder".
  if (command.match == ItemMatch::kNamePrefix) return strncasecmp(name, command.name, strlen(command.name)) == 0;
  return strcasecmp(name, command.name) == 0;
}

}  // namespace

// The span views a constant table of static lifetime, so callers may keep it.
std::span<const ControlCommand> ControlCommandTable() { return kCommands; }

// Formats a bitrate, switching units at 1024: 1023 gives "1023 Kbps", 1024 gives "1.00 Mbps" and
// 1536 gives "1.50 Mbps". Values below 1 become "ANY" only when anyBelowOne is set. Text longer
// than size is cut.
void AbnBitrateText(int kbps, bool anyBelowOne, char* text, size_t size) {
  if (anyBelowOne && kbps < 1) {
    snprintf(text, size, "%s", "ANY");
  } else if (kbps > 1023) {
    snprintf(text, size, "%2.2f Mbps", kbps / 1024.0);
  } else {
    snprintf(text, size, "%d Kbps", kbps);
  }
}

// Returns the handler's result, or 1 with the answer "unsupported" when no row applies. The name
// must not be null, as it goes straight into the string comparison.
int RunControlCommand(const char* name, bool readOnly, int descriptor, ControlServices& services,
                      ControlAnswer& answer) {
  for (const ControlCommand& command : kCommands) {
    if (!CommandMatches(command, name)) continue;
    // A restricted caller gets the same "unsupported" as for an unknown name, and the handler does
    // not run.
    if (readOnly && !command.pureRead) break;
    // Lives only for this one call and holds references to the caller's services and answer, so a
    // handler must not keep it. The work buffer starts zeroed.
    CommandCall call{name, services, answer, descriptor, {}};
    return command.handler(call, command);
  }
  answer.AddText("unsupported");
  return 1;
}
