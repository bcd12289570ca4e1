// The rules of the "VideoEncoder" and "Observer" threads that depend only on their arguments:
// stream time stamps, the resolution steps, the automatic step rule, the A/V offset, the console
// commands, and the layouts of the extra-data packets of types 35 and 36.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// ---- Time stamps.
// round((shift + captureTime) x 1000) as a 32-bit stamp; a stamp equal to the previous one is
// raised by 1, so that every frame has a stamp of its own.
uint32_t NextFrameStamp(double shiftSeconds, double captureTimeSeconds, bool hasPrevious, uint32_t previous);

// ---- Resolution steps (m the resolution mode, s the process sampling, L "codecDynamicLim").
struct ResolutionStep {
  bool change = false;
  int mode = 0;
  int sampling = 0;
};
ResolutionStep StepUpResolution(int mode, int sampling, int streamSampling);
ResolutionStep StepDownResolution(int mode, int sampling, int limit);
// The automatic rule on the running average quantiser q with "codecDynamicRes" e > 0: -1 (q
// becomes e - 1) when q > e; +1 (q becomes K + 1) when q < K, K = 8e / 10, e - 4 when K >= e - 3,
// at least 0; else 0.
int AutoResolutionStep(int e, double* q);

// ---- A/V test: the offset of the least magnitude among d - P, d and d + P, with d = audio -
// video and P the time one second of frames at the nominal integer rate takes at the input
// rate (x1000), in whole milliseconds.
int AvOffsetMs(uint32_t audioMarkMs, uint32_t videoMarkMs, int inputRate);

// ---- Console commands of the observer.
enum class ConsoleCommand {
  StepUp, StepDown, ThreadList, Exit, Restart, StartStream, StopStream,
  ImitationDrop, ImitationSkip, IntraFrames, HoldSend, PauseSend, StoreJpeg, StoreBmp,
};
struct ConsoleAction {
  ConsoleCommand command;
  int count = 0;     // "id", "is", "ii" (0 or none counts 1), "ip", "il" (milliseconds)
  std::string name;  // "ij", "ib": the file name without extension ("img" when none)
};
// Walks a line (at most 31 characters are read); a two-letter command ends the line.
std::vector<ConsoleAction> ParseConsoleLine(const char* line);

// ---- Extra-data packets. Each sender takes the payload bytes and returns whether they went.
using ExtraDataSender = std::function<bool(const uint8_t* data, int length)>;
// Type 35: the raw data cut into pieces of at most payloadSize - 7 bytes, each behind the raw
// kind, the total, the piece's offset and its length (16-bit little-endian). The packets sent.
int SendRawDataPieces(int rawKind, const uint8_t* raw, int rawBytes, int payloadSize, const ExtraDataSender& send);
// Type 36: records of a tag byte, the body length as a varint and the body, collected into
// packets of at most payloadSize bytes; a record that does not fit first sends what is
// collected. Finish sends the rest.
class AncillaryRecordWriter {
 public:
  AncillaryRecordWriter(int payloadSize, ExtraDataSender send);
  void Add(uint8_t tag, const uint8_t* body, int length);
  void Finish();
  int PacketsSent() const { return packets_; }

 private:
  int payloadSize_;
  ExtraDataSender send_;
  std::vector<uint8_t> collected_;
  int packets_ = 0;
};
