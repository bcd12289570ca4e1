/*
 * Holds the decisions of the encoder and observer threads as functions without shared state:
 * results depend on the arguments, and packets leave through a sender that the caller supplies.
 * The encoder thread uses the stamp, step and offset rules for the head frame and the two packet
 * builders for its extra data. The observer thread uses the console parser and carries out the
 * actions it returns.
 */
#include "capture/chain/EncoderThreadRules.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "framework/VarInt.h"
#include "transport/TransportPacket.h"

namespace {

constexpr int kConsoleLineChars = 31;
constexpr int kRawPieceHeader = 7;

int CountAfter(const char* text) {
  const int value = atoi(text);
  return value > 0 ? value : 1;
}

// Only blanks at the ends are cut; those inside a name stay.
std::string NameAfter(const char* text) {
  while (*text == ' ') ++text;
  std::string name(text);
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r' || name.back() == ' ')) name.pop_back();
  return name.empty() ? "img" : name;
}

}  // namespace

uint32_t NextFrameStamp(double shiftSeconds, double captureTimeSeconds, bool hasPrevious, uint32_t previous) {
  // The value passes through 64 bits and is then cut to 32, so epoch times and negative sums wrap
  // round. With shift -10 and capture time 10.040 the stamp is 40, or 41 if the previous one was
  // 40.
  const uint32_t stamp = uint32_t(int64_t(std::llround((shiftSeconds + captureTimeSeconds) * 1000.0)));
  return hasPrevious && stamp == previous ? previous + 1 : stamp;
}

// Sampling is restored before size. From mode 4 with sampling 0 and a stream sampling of 2,
// successive steps give sampling 1, sampling 2, mode 6 and mode 3, where it ends.
ResolutionStep StepUpResolution(int mode, int sampling, int streamSampling) {
  if (sampling < streamSampling) return {true, mode, sampling + 1};
  if (mode == 4 || mode == 5) return {true, 6, sampling};
  if (mode == 7) return {true, 4, sampling};
  if (mode == 3) return {};
  return {true, 3, sampling};  // modes 0 to 2, 6 and above 7
}

// The limit sets how far down the steps may go. With limit 3, mode 0 and sampling 2 go to mode 4,
// mode 7, sampling 1 and sampling 0, then no further; with limit 1 they end at mode 4.
ResolutionStep StepDownResolution(int mode, int sampling, int limit) {
  if ((mode == 0 || mode == 6) && limit > 0) return {true, 4, sampling};
  if (mode == 4 && limit > 1) return {true, 7, sampling};
  if (mode == 1 || mode == 2 || mode == 3 || mode == 5 || mode > 7) return {true, 6, sampling};
  if (sampling > 0 && limit > 2) return {true, mode, sampling - 1};
  return {};
}

int AutoResolutionStep(int e, double* q) {
  if (e <= 0) return 0;
  if (*q > e) {
    *q = e - 1;
    return -1;
  }
  // For e = 30 the lower bound is 24: q from 24 to 30 changes nothing, 31 is set to 29 and 23 to
  // 25. For e = 10 the bound drops from 8 to 6. Moving q back inside the band keeps the same
  // average from asking for another step at the next frame.
  int k = 8 * e / 10;
  if (k >= e - 3) k = e - 4;
  if (k < 0) k = 0;
  if (*q < k) {
    *q = k + 1;
    return 1;
  }
  return 0;
}

int AvOffsetMs(uint32_t audioMarkMs, uint32_t videoMarkMs, int inputRate) {
  // One second of frames at the nominal integer rate: thirty frames at 29.97 last 1001 ms.
  const int period = inputRate > 0 ? int(((inputRate + 999) / 1000 * 1000) / (inputRate / 1000.0)) : 1000;
  // The unsigned difference read as signed stays right when the stamps wrap. With audio 1950,
  // video 1000 and period 1001, d is 950 and the result -51.
  const int d = int(audioMarkMs - videoMarkMs);
  int best = d;
  if (std::abs(d - period) < std::abs(best)) best = d - period;
  if (std::abs(d + period) < std::abs(best)) best = d + period;
  return best;
}

std::vector<ConsoleAction> ParseConsoleLine(const char* line) {
  char text[kConsoleLineChars + 1] = {};
  strncpy(text, line, kConsoleLineChars);
  std::vector<ConsoleAction> actions;
  for (const char* c = text; *c; ++c) {
    switch (*c) {
      case 'u': actions.push_back({ConsoleCommand::StepUp, 0, {}}); continue;
      case 'd': actions.push_back({ConsoleCommand::StepDown, 0, {}}); continue;
      case 'l': actions.push_back({ConsoleCommand::ThreadList, 0, {}}); continue;
      case 'q': actions.push_back({ConsoleCommand::Exit, 0, {}}); continue;
      case 'a': actions.push_back({ConsoleCommand::Restart, 0, {}}); continue;
      case 'r': actions.push_back({ConsoleCommand::StartStream, 0, {}}); continue;
      case 's': actions.push_back({ConsoleCommand::StopStream, 0, {}}); continue;
      case 'i': break;
      default: continue;
    }
    // Read only after c[1] matched a letter, so it points at the terminator at the furthest. "uid
    // 3" gives a step up and three drops; "iu" gives just the step up.
    const char* rest = c + 2;
    switch (c[1]) {
      case 'd': actions.push_back({ConsoleCommand::ImitationDrop, CountAfter(rest), {}}); return actions;
      case 's': actions.push_back({ConsoleCommand::ImitationSkip, CountAfter(rest), {}}); return actions;
      case 'i': actions.push_back({ConsoleCommand::IntraFrames, CountAfter(rest), {}}); return actions;
      case 'p': actions.push_back({ConsoleCommand::HoldSend, atoi(rest), {}}); return actions;
      case 'l': actions.push_back({ConsoleCommand::PauseSend, atoi(rest), {}}); return actions;
      case 'j': actions.push_back({ConsoleCommand::StoreJpeg, 0, NameAfter(rest)}); return actions;
      case 'b': actions.push_back({ConsoleCommand::StoreBmp, 0, NameAfter(rest)}); return actions;
      default: break;  // the walk goes on with the character after 'i'
    }
  }
  return actions;
}

// With a payload of 1407, 3000 bytes go out as 1400, 1400 and 200. Total and offset are 16-bit
// fields, so the data must not exceed 65535 bytes. The buffer is reused for the next piece, and a
// piece that fails is not repeated.
int SendRawDataPieces(int rawKind, const uint8_t* raw, int rawBytes, int payloadSize, const ExtraDataSender& send) {
  const int pieceMax = payloadSize - kRawPieceHeader;
  if (pieceMax <= 0 || rawBytes <= 0) return 0;
  std::vector<uint8_t> packet(static_cast<size_t>(payloadSize));
  int sent = 0;
  for (int offset = 0; offset < rawBytes; offset += pieceMax) {
    const int piece = rawBytes - offset < pieceMax ? rawBytes - offset : pieceMax;
    packet[0] = uint8_t(rawKind);
    PutLe16(&packet[1], uint16_t(rawBytes));
    PutLe16(&packet[3], uint16_t(offset));
    PutLe16(&packet[5], uint16_t(piece));
    memcpy(&packet[kRawPieceHeader], raw + offset, size_t(piece));
    if (send(packet.data(), kRawPieceHeader + piece)) ++sent;
  }
  return sent;
}

AncillaryRecordWriter::AncillaryRecordWriter(int payloadSize, ExtraDataSender send)
    : payloadSize_(payloadSize), send_(std::move(send)) {}

void AncillaryRecordWriter::Add(uint8_t tag, const uint8_t* body, int length) {
  const int recordBytes = 1 + VarintSize(uint64_t(length)) + length;
  if (recordBytes > payloadSize_) return;  // a record no packet can carry
  if (int(collected_.size()) + recordBytes > payloadSize_) Finish();
  collected_.push_back(tag);
  uint8_t code[kVarintMaxSize];
  const int codeBytes = VarintEncode(code, uint64_t(length));
  collected_.insert(collected_.end(), code, code + codeBytes);
  collected_.insert(collected_.end(), body, body + length);
}

// Must be called after the last Add, as nothing else sends the remainder. The records are cleared
// even when sending fails.
void AncillaryRecordWriter::Finish() {
  if (collected_.empty()) return;
  if (send_(collected_.data(), int(collected_.size()))) ++packets_;
  collected_.clear();
}
