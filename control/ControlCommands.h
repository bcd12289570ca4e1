// The control socket's commands: requests without "get::" or "set::". The web front end starts
// and stops the stream and the encoder, asks for a rebuild, ends the program, drives the
// bandwidth negotiation and reads its figures, reads the capture device's identity and error
// state, and downloads the previews and the log. A command ignores any value after "::".
//
// The commands are one table of rows; a read-only peer reaches only the rows marked as pure
// reads, and any other row answers it "unsupported", like a name that no row takes.
#pragma once

#include <span>

#include "control/ControlAnswer.h"
#include "control/ControlItems.h"
#include "control/ControlServices.h"

struct CommandCall {
  const char* name;  // lowered
  ControlServices& services;
  ControlAnswer& answer;
  int descriptor;  // the request's connection; below 0 when there is none
  char work[kItemWorkBytes];
};

struct ControlCommand;
// 1 when the answer holds a text to send, 0 when nothing is sent (downloads, halt).
typedef int (*CommandHandler)(CommandCall& call, const ControlCommand& command);

struct ControlCommand {
  const char* name;
  ItemMatch match;  // the picture downloads take any longer name that begins with theirs
  CommandHandler handler;
  bool pureRead;  // served to read-only peers
  int number = 0;  // the mode, preview slot, decision word or capture text of the row
  const char* logLine = nullptr;
};

std::span<const ControlCommand> ControlCommandTable();
// Runs the command the lowered name picks; "unsupported" when no row takes it or the peer may
// not run it. Returns 1 when the answer is to be sent.
int RunControlCommand(const char* name, bool readOnly, int descriptor, ControlServices& services,
                      ControlAnswer& answer);

// A negotiation bitrate as the front end shows it: above 1023 kbps "%2.2f Mbps" of the kbps
// / 1024, below 1 "ANY" where any rate is meant, else "%d Kbps".
void AbnBitrateText(int kbps, bool anyBelowOne, char* text, size_t size);

// Download connections give up a send that makes no progress for this long, so that a stalled
// reader does not hold the control socket's thread.
constexpr int kDownloadSendTimeoutMs = 3000;
