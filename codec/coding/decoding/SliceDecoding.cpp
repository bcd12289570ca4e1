// DecodeSliceFrame and its per-plane twin: the header, the quantiser matrix, the side sections
// and the AC sections are read and checked first; only a record whose sections add up to its
// length is reconstructed.
#include "codec/coding/decoding/SliceDecoding.h"

#include <algorithm>

#include "codec/coding/decoding/ZemlDecompress.h"
#include "codec/coding/packets/FrameHeader.h"
#include "codec/coding/sections/QmatrixSection.h"
#include "codec/coding/sections/SectionReader.h"
#include "codec/coding/sections/SectionWriter.h"
#include "codec/coding/slices/RefreshBand.h"
#include "codec/kernels/RangeCoder.h"
#include "codec/motion/MotionPart.h"
#include "framework/Logger.h"
#include "framework/SmpTaskPool.h"

namespace zeml5 {

namespace {

constexpr const char* kTag = "ZEML";
// The AC sections in stream order, and how their messages number them (by component).
constexpr int kAcStreamOrder[kPlanes] = {kPlaneV, kPlaneU, kPlaneY};

// A length word the decoder's set-up takes: at least a header, below kMaxFrameBytes.
bool LengthFitsDecoder(const uint8_t* record) {
  const uint32_t length = GetFrameRecordLength(record);
  return length >= uint32_t(kFrameHeaderBytes) && length < uint32_t(kMaxFrameBytes);
}

void Refuse(const char* text) { LogPrint(LOG_ERROR, LogTimer(), kTag, "%s", text); }

// An AC section that cannot be opened, or whose levels run past any a coder writes.
bool DamagedAc(int component) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, "Bad AC[%i] part", component);
  return false;
}

// One AC decoder per component, indexed by component.
struct AcDecoders {
  CBinDecoder component[kPlanes];
};

// What the section pass leaves for reconstruction.
struct ParsedFrame {
  int32_t used = 0;  // bytes of the record read, the length word included
};

bool Predicted(const CSlice& slice) { return slice.frameType == kFrameP || slice.frameType == kFrameR; }

// How a frame's motion part is decoded: on this thread; posted to the task pool beside the rest
// of the record (with parallel); or on two pool tasks waited for at once (the per-plane entry).
enum MotionRun { kMotionInline, kMotionPosted, kMotionTogether };

int DecodeMvPartTask(intptr_t part, intptr_t bytesLeft, intptr_t recycleMap, intptr_t blockMap, intptr_t width,
                     intptr_t height, intptr_t, intptr_t) {
  return DecodeMvPart(reinterpret_cast<const uint8_t*>(part), int32_t(bytesLeft),
                      reinterpret_cast<const uint8_t*>(recycleMap), reinterpret_cast<MvRecord*>(blockMap), int(width),
                      int(height));
}

// Steps shared by both entries up to the AC sections; false after logging the refusal.
class FrameSections {
 public:
  FrameSections(CSlice& slice, const uint8_t* record) : slice_(slice), record_(record) {}

  // The header; S frames end here. P and R frames go on with the RECYCLE section and the
  // motion part, decoded into the block map, and the reference borders prediction reads: here,
  // or handed to the task pool (kMotionPosted) while the rest of the record is read, until
  // JoinMotion. A part the decoder refuses ends the frame here ("Bad MV part"), or at the join.
  bool Header(ParsedFrame& frame, MotionRun run) {
    frame.used = slice_.ParseFrameStart(record_, slice_.samplingType, slice_.rgb);
    if (frame.used == 0) return false;
    recordBytes_ = int32_t(GetFrameRecordSize(record_));
    if (slice_.frameType != kFrameP && slice_.frameType != kFrameR) return true;
    const int32_t recycle = ReadRecycleSection(record_ + frame.used, Left(frame), &slice_);
    if (recycle == 0 && slice_.frameType == kFrameR) {
      Refuse("Bad Recycle data");
      return false;
    }
    frame.used += recycle;
    motionSize_ = GetMvPartSize(record_ + frame.used, Left(frame));
    if (motionSize_ == 0) {
      Refuse("Bad MV part");
      return false;
    }
    motionLost_ = Concealing() && MotionPartEmptied(record_ + frame.used, motionSize_);
    motionTasks_[0] = MotionPartTask(record_ + frame.used, Left(frame));
    motionTasks_[1] = BorderTask();
    frame.used += motionSize_;
    if (run == kMotionPosted) {
      SmpSetSemaphore(motionTasks_, 2, motionDone_.Get());
      SmpPost(motionTasks_, 2);
      motionPosted_ = true;
      return true;
    }
    if (run == kMotionTogether) {
      SmpRunAndWait(motionTasks_, 2);
    } else {
      SmpExecute(motionTasks_[0], false);
      if (motionTasks_[0].result == motionSize_) SmpExecute(motionTasks_[1], false);
    }
    if (motionTasks_[0].result != motionSize_) {
      Refuse("Bad MV part");
      return false;
    }
    return true;
  }

  // Waits for the motion tasks of kMotionPosted; false, after logging it, when the decoder
  // refused the part they were given.
  bool JoinMotion() {
    if (!motionPosted_) return true;
    SmpWaitAll(motionTasks_, 2);
    motionPosted_ = false;
    if (motionTasks_[0].result == motionSize_) return true;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "MV part: used MVsz %i != %i real", motionSize_, motionTasks_[0].result);
    return false;
  }

  // Posted tasks work in the slice and read the record: every way out waits for them.
  ~FrameSections() { JoinMotion(); }
  FrameSections(const FrameSections&) = delete;
  FrameSections& operator=(const FrameSections&) = delete;

  // QMATRIX, the side sections and the AC sections, with the decoders opened on the latter.
  // A P or R frame rebuilt around lost packets whose motion part or quantiser matrix was lost
  // is rebuilt from its prediction alone, and the rest of its record is not read.
  bool Residual(ParsedFrame& frame, AcDecoders& decoders) {
    const int32_t qmatrix =
        ReadQmatrixSection(record_ + frame.used, Left(frame), &slice_, slice_.UsageMap(), &slice_.qmCount);
    if (qmatrix == 0 || motionLost_) {
      if (qmatrix == 0) Refuse("Bad Quant section");
      if (!Concealing()) return false;
      slice_.qmCount = 0;
      slice_.ResetBlockRecords();
      frame.used = recordBytes_;
      return true;
    }
    frame.used += qmatrix;
    if (slice_.qmCount == 0) {
      slice_.ResetBlockRecords();
      return true;
    }
    const int32_t side = slice_.DecodeSections(record_ + frame.used, Left(frame), slice_.blockInfo[kPlaneY]);
    if (side == 0) {
      Refuse("Bad Base part");
      return false;
    }
    frame.used += side;
    for (int component : kAcStreamOrder) {
      if (!OpenAcSection(frame, component, decoders.component[component])) return false;
    }
    return true;
  }

  // The record's sections must add up to its length.
  bool Complete(const ParsedFrame& frame) const {
    if (frame.used == recordBytes_) return true;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "NotFull processed %d != %d", recordBytes_, frame.used);
    return false;
  }

 private:
  int32_t Left(const ParsedFrame& frame) const { return recordBytes_ - frame.used; }
  bool Concealing() const { return slice_.concealLosses != 0 && Predicted(slice_); }

  // A rebuild that lost part of the motion part cuts it back to an empty size section, its
  // last; a coder always writes one of at least four bytes.
  static bool MotionPartEmptied(const uint8_t* part, int32_t bytes) {
    int32_t at = 0;
    int32_t last = 0;
    while (at < bytes) {
      const int32_t size = GetSectionSize(part + at, bytes - at);
      if (size == 0) return true;
      last = size;
      at += size;
    }
    return last <= kLengthWordBytes;
  }

  SmpTask MotionPartTask(const uint8_t* part, int32_t bytesLeft) const {
    SmpTask task;
    task.callback = DecodeMvPartTask;
    task.args[0] = intptr_t(part);
    task.args[1] = bytesLeft;
    task.args[2] = intptr_t(slice_.recycleMap);
    task.args[3] = intptr_t(slice_.blockMap);
    task.args[4] = slice_.width;
    task.args[5] = slice_.height;
    return task;
  }

  SmpTask BorderTask() const {
    SmpTask task;
    task.callback = PrepareSearchPlanesTask;
    task.args[0] = intptr_t(&slice_);
    return task;
  }

  bool OpenAcSection(ParsedFrame& frame, int component, CBinDecoder& decoder) {
    const int32_t size = OpenBinSection(record_ + frame.used, Left(frame), decoder);
    if (size == 0) return DamagedAc(component);
    frame.used += size;
    return true;
  }

  CSlice& slice_;
  const uint8_t* record_;
  int32_t recordBytes_ = 0;
  bool motionLost_ = false;  // concealing: the rebuild dropped the motion part
  int32_t motionSize_ = 0;   // the motion part's sections, as their length words give them
  SmpTask motionTasks_[2];   // DecodeMvPart, then the reference borders
  SmpLocalSemaphore motionDone_;
  bool motionPosted_ = false;
};

// Prediction of P and R frames runs one block row ahead of the band being rebuilt: the first
// band predicts block rows 0 to 2, the band at firstRow the two rows after its first.
void PredictAhead(CSlice& slice, int component, int firstRow) {
  if (!Predicted(slice)) return;
  const int blockRows = slice.height / kBlockSide;
  const int first = firstRow == 0 ? 0 : firstRow + 1;
  const int end = std::min(firstRow + 3, blockRows);
  if (first < end) slice.PredictBlockRowsOfType(slice.blockMap, first, end, slice.current, component);
}

// One band of one component: two 8-line block rows from firstRow. Borders are mirrored at the
// first and at the last band, before the band is rebuilt, as the encoder pads its target before
// rebuilding; the band's AC levels are decoded just before they are used.
bool DecodeBand(CSlice& slice, CBinDecoder& decoder, int component, int firstRow) {
  const int blockRows = slice.height / kBlockSide;
  PredictAhead(slice, component, firstRow);
  if (firstRow == 0) slice.PadTopBorder(slice.target, slice.target, component);
  if (firstRow + 2 == blockRows) slice.PadBottomBorder(slice.target, slice.target, component);
  if (slice.qmCount != 0 && !slice.DecodeAcRows(decoder, component, firstRow, firstRow + 2)) {
    return DamagedAc(component);
  }
  const int macroblockRow = firstRow / 2;
  slice.ReconstructPlane(component, slice.current.planes[component], macroblockRow, macroblockRow + 1);
  return true;
}

bool DecodeBands(CSlice& slice, CBinDecoder& decoder, int component) {
  for (int row = 0; row < slice.height / kBlockSide; row += 2) {
    if (!DecodeBand(slice, decoder, component, row)) return false;
  }
  return true;
}

bool DecodePlane(CSlice& slice, CBinDecoder& decoder, int component, uint16_t* destination) {
  if (slice.qmCount != 0 && !slice.DecodeAcPlane(decoder, component)) return DamagedAc(component);
  slice.ReconstructPlane(component, destination, 0, slice.MacroblockRows());
  return true;
}

SmpTask ComponentTask(SmpCallback body, intptr_t a0, intptr_t a1, intptr_t a2, intptr_t a3, intptr_t a4) {
  SmpTask task;
  task.callback = body;
  task.args[0] = a0;
  task.args[1] = a1;
  task.args[2] = a2;
  task.args[3] = a3;
  task.args[4] = a4;
  return task;
}

// Reconstruction band by band: one pool task per component with parallel, else all three
// components per band on this thread.
bool ReconstructBands(CSlice& slice, AcDecoders& decoders) {
  if (slice.parallel) {
    SmpTask tasks[kPlanes];
    for (int c = 0; c < kPlanes; ++c) {
      tasks[c] = ComponentTask(DecodePlaneBandsTask, intptr_t(&slice), intptr_t(&decoders), c, 0, 0);
    }
    SmpRunMixedAndWait(tasks, kPlanes);
    return tasks[0].result == 0 && tasks[1].result == 0 && tasks[2].result == 0;
  }
  for (int row = 0; row < slice.height / kBlockSide; row += 2) {
    for (int c = 0; c < kPlanes; ++c) {
      if (!DecodeBand(slice, decoders.component[c], c, row)) return false;
    }
  }
  return true;
}

bool ReconstructPlanes(CSlice& slice, AcDecoders& decoders) {
  // The whole prediction first, as the encoder has it when it pads and rebuilds.
  if (Predicted(slice)) slice.PredictBlockRows(slice.blockMap, 0, slice.height / kBlockSide, slice.current);
  slice.PadReference(slice.target, slice.target);
  SmpTask tasks[kPlanes];
  for (int c = 0; c < kPlanes; ++c) {
    tasks[c] = ComponentTask(DecodePlaneTask, intptr_t(&slice), intptr_t(&decoders),
                             intptr_t(slice.current.planes[c]), intptr_t(slice.reference.planes[c]), c);
  }
  if (slice.parallel) {
    SmpRunMixedAndWait(tasks, kPlanes);
  } else {
    for (SmpTask& task : tasks) {
      SmpExecute(task, false);
      if (task.result != 0) return false;
    }
  }
  return tasks[0].result == 0 && tasks[1].result == 0 && tasks[2].result == 0;
}

}  // namespace

int CSlice::ParseFrameStart(const uint8_t* record, int samplingType, int colour) {
  int type = 0;
  int frameWidth = 0;
  int frameHeight = 0;
  const int headerEnd = ParseFrameHeader(record, &type, &frameWidth, &frameHeight, nullptr);
  if (headerEnd == 0) {
    Refuse("Bad header of frame");
    return 0;
  }
  frameType = type;
  if (frameWidth != width || frameHeight != height || samplingType != this->samplingType || colour != rgb) {
    const int result = InitDecoderSlice(this, frameWidth, frameHeight, samplingType, colour, 0);
    if (result != 0) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "Incompatible parameters, err %i", result);
      return 0;
    }
  }
  return headerEnd;
}

int CSlice::InitFromFrameHeader(const uint8_t* record, int samplingType, int colour, int keepState) {
  if (!LengthFitsDecoder(record)) return -10;
  int frameWidth = 0;
  int frameHeight = 0;
  if (ParseFrameHeaderQuietly(record, nullptr, &frameWidth, &frameHeight, nullptr) == 0) return -11;
  return InitDecoderSlice(this, frameWidth, frameHeight, samplingType, colour, keepState);
}

int CheckFrameCompatible(const CSlice* slice, const uint8_t* record, int samplingType) {
  if (!LengthFitsDecoder(record)) return 0;
  if (slice == nullptr || slice->height == 0) return 0;
  return IsCompatibleFrameRecord(record, slice, samplingType);
}

int DecodePlaneBandsTask(intptr_t slice, intptr_t decoders, intptr_t component, intptr_t, intptr_t, intptr_t,
                         intptr_t, intptr_t) {
  CSlice& s = *reinterpret_cast<CSlice*>(slice);
  CBinDecoder& decoder = reinterpret_cast<AcDecoders*>(decoders)->component[component];
  return DecodeBands(s, decoder, int(component)) ? 0 : 1;
}

int DecodePlaneTask(intptr_t slice, intptr_t decoders, intptr_t destination, intptr_t, intptr_t component,
                    intptr_t, intptr_t, intptr_t) {
  CSlice& s = *reinterpret_cast<CSlice*>(slice);
  CBinDecoder& decoder = reinterpret_cast<AcDecoders*>(decoders)->component[component];
  return DecodePlane(s, decoder, int(component), reinterpret_cast<uint16_t*>(destination)) ? 0 : 1;
}

int PrepareSearchPlanesTask(intptr_t slice, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t, intptr_t) {
  CSlice& s = *reinterpret_cast<CSlice*>(slice);
  s.PrepareSearchPlanes();
  s.ExtendReferenceBorders(s.reference.planes[kPlaneU], s.reference.planes[kPlaneV]);
  return 0;
}

int DecodeSliceFrame(CSlice* slice, const uint8_t* record) {
  FrameSections sections(*slice, record);
  ParsedFrame frame;
  if (!sections.Header(frame, slice->parallel ? kMotionPosted : kMotionInline)) return 0;
  if (slice->frameType == kFrameS) return frame.used;
  AcDecoders decoders;
  if (!sections.Residual(frame, decoders) || !sections.JoinMotion() || !sections.Complete(frame)) return 0;
  return ReconstructBands(*slice, decoders) ? frame.used : 0;
}

int DecodeSliceFramePerPlane(CSlice* slice, const uint8_t* record) {
  FrameSections sections(*slice, record);
  ParsedFrame frame;
  if (!sections.Header(frame, slice->Workers() >= 2 ? kMotionTogether : kMotionInline)) return 0;
  if (slice->frameType == kFrameS) return frame.used;
  AcDecoders decoders;
  if (!sections.Residual(frame, decoders)) return 0;
  if (!ReconstructPlanes(*slice, decoders)) return 0;
  return sections.Complete(frame) ? frame.used : 0;
}

}  // namespace zeml5
