// One control-socket request as the interpreter reads it: "get::" name, "set::" name "::" value,
// or a bare command name (optionally followed by "::" and a value that commands ignore).
//
// The request is the text up to its first NUL. The prefixes count only in lower case and only in
// requests of 6 bytes or more. The name runs to the first ':' or the end and must hold 1 to 127
// bytes; a ':' that ends it must be followed by a second ':', after which the value begins
// (unchanged: it may itself hold "::").
#pragma once

#include <cstddef>
#include <string>

enum class RequestMode { kCommand, kGet, kSet };

constexpr size_t kRequestNameBytes = 128;

struct ControlRequest {
  RequestMode mode = RequestMode::kCommand;
  bool wellFormed = false;            // the name and its end are as above
  char name[kRequestNameBytes] = "";  // lowered byte by byte
  const char* path = "";              // the text after the prefix, as received
  const char* value = "";             // the text after the "::" that ends the name
};

ControlRequest ParseControlRequest(const char* text);

// The request as the debug log shows it: a text that holds the word "EncryptionKey" anywhere (in
// any case, blanks and punctuation between its letters ignored: " set::Encryption_Key::x") is
// shown up to the end of that word and "::***" for the rest, so the pass phrase reaches neither the
// log file nor the log ring, whether the request is well-formed or not.
std::string RequestLogText(const char* text);
