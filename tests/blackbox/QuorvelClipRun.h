// A writer program posting the test clip over the Quorvel link beside a real encoder, with the
// receiver decoding what arrives, and the checks every such run shares: what arrives decodes
// whole and comes in order (stamps rising, clip numbers never going back, within the clip) and,
// with the A/V test, the clip's flash and click line up within a frame.
#pragma once

#include <string>

struct QuorvelClipRun {
  std::string writer;  // the writer program
  int width = 1280;
  int height = 720;
  int frames = 100;
  double psnrMinimum = 30.0;
  std::string pack;      // the writer's --pack option; empty for none (its default)
  bool avCheck = false;  // runs the encoder with -avcheck and checks its "CODE: A-V" lines
  int ttl = 100;         // the encoder's -ttl
  // When set, the writer starts only once the encoder's log holds this text.
  std::string writerAfter;
};

class EncoderProcess;
// A shell command line (ending in "; ") that waits until the encoder's log holds the text, polling
// it (the shell has no other way to hear of it) for at most 30 s.
std::string ShellWaitForLogText(const EncoderProcess& encoder, const std::string& text);

// Runs the encoder and the writer, then checks with gtest assertions; skips without a private
// network.
void RunQuorvelClipAndCheck(const QuorvelClipRun& run);
