// The control socket's request interpreter: reads one request, finds the item (or the menu entry)
// it names and writes the answer.
#pragma once

#include <atomic>

#include "control/ControlAnswer.h"
#include "control/ControlServices.h"

struct ControlRequestContext {
  ControlServices& services;
  std::atomic<int>& peerMode;  // "RemoteModePHP", which a set changes for the next connection
  bool debug;                  // log every request ("request: %s")
  int descriptor = -1;         // the request's connection, which downloads write to
};

// Interprets the request (the text up to its first NUL) for a peer with full rights or a
// read-only one. Returns 1 when the answer holds a text to send, 0 when nothing is to be sent
// (downloads, which wrote to the connection themselves, and halt).
// Answers "unsupported" to a set from a read-only peer, a malformed name, a command that no row
// takes or that the peer may not run (ControlCommands.h) and a read-only peer's get of an item
// that changes state; "unknown" to a get or set that no item and no menu path takes.
int HandleControlRequest(const char* text, bool readOnly, const ControlRequestContext& context, ControlAnswer& answer);
