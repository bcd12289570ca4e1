// The restart protocol: any thread asks for a rebuild of the capture-encode-send chain with a
// restart code; the main thread (or the bandwidth test's) rebuilds it with IntRestartVideoEncoder,
// from the stored settings, through ChainServices.
//
// Locks: MainLock is held through the stop phase and through the whole start phase of a rebuild,
// failure waits included, so stream, record and preset commands wait for them; it is released
// around NET_LayerClose, which waits for the send thread.
#pragma once

// RaiseRestartEvent, ScheduleStartStream and ScheduleStopStream, which the capture chain raises
// too.
#include "capture/ChainState.h"

// Rebuilds the chain. net 0: without the network layer; 1: online (refused while sending is
// disabled); 2: the network layer only when sending is enabled or a recording runs. Returns 1
// when the rebuild ran to its end (also when capture failed and a new request was left), 0 when
// it was refused, another rebuild was running, or the network layer failed to open. A failure
// to open the encoder ends the program (exit code 128).
int IntRestartVideoEncoder(int net);

int IsRestarting();
int GetRestartCode();

// Calls that the main thread runs for other threads at its next pass (with ScheduleStartStream and
// ScheduleStopStream).
void ScheduleSetUpNetworkMenu();
int IsCallScheduled();

// Under MainLock: a clock boost, "PLEASE WAIT..." on the panel, and encoding stopped until every
// encoder task is idle.
void SafePauseEncoding();
// Under MainLock: encoding stopped, then the stream format selected afresh from the input.
void SafeResumeEncoding();

// Logs "System error: <message>" (the message cut at 199 characters) and shows it on the panel
// under "SYS ERROR", with the main loop's panel refresh held off meanwhile. Returns 0.
int ShowSystemError(const char* format, ...) __attribute__((format(printf, 1, 2)));
