// What the receiver started beside the encoder (EncoderProcess::SetCompanion) leaves in the
// encoder's folder: its output file, which ends with its "RECEIVED ..." line, and the frame file
// of its --frames option, one line "<stamp> <type>,<type>,... <clip frame> <width>x<height>" per
// frame.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ReceivedFrameLine {
  uint32_t stamp = 0;
  std::set<int> types;       // the packet types of the frame's slices
  long long clipFrame = -1;  // the number drawn in the decoded picture; -1 when none decoded
  uint32_t width = 0;        // the picture's coded size; 0 when none decoded
  uint32_t height = 0;
};

std::vector<ReceivedFrameLine> ReadReceivedFrames(const std::string& path);

class EncoderProcess;
// Waits until the output file holds the receiver's "RECEIVED " line, which comes once the receiver
// has decoded every frame it received (up to the hang guard); *output gets the file's text. With
// the encoder whose companion the receiver is, the wait ends once the receiver has ended.
bool WaitForReceivedLine(const std::string& path, std::string* output, const EncoderProcess* companionOf = nullptr);

// Ends the encoder once its receiver companion has decoded this many frames (the receiver's
// --frames file, a line per frame as it is decoded): a second's grace, then SIGINT, which ends it
// as its pass limit would. A loaded machine only lengthens the wait, up to the limit; past it the
// encoder is left to its pass limit.
void EndOnceReceived(EncoderProcess& encoder, const std::string& framesFile, size_t frames, std::chrono::seconds limit);
// The started encoder ended by itself within the time-out with status 0.
::testing::AssertionResult EndsCleanly(EncoderProcess& encoder, int timeoutSeconds);
// The started encoder ended by itself with status 0 and its receiver companion wrote its
// RECEIVED line into the encoder folder's "received.txt"; *received gets that file's text.
::testing::AssertionResult EndsWithReceivedLine(EncoderProcess& encoder, std::string* received);
