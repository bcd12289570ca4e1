// Building a slice context: sizing the caller's memory, carving the buffers from the codec
// memory pool once, and setting the slice up for a stream or a new size.
//
// The encoder front end's order: GetEncoderMemSize, allocate, InitEncoderContext once per
// slice object; then InitEncoderSlice at every open and format switch. The decoder builds its
// context with InitCommonContext and sizes it with SetSliceGeometry.
//
// Results: 0 success, -1 memory missing or too small, -3 no slice or a slice without a built
// context, -5 bad sampling type, -7 size above the limits, -8 and -10 failed carving of the
// common and the encoder buffers.
#pragma once

#include <cstdint>

#include "codec/coding/slices/Slice.h"
#include "frames/VideoFrame.h"

// The picture descriptor the codec fills for its callers: a view that owns nothing.
using ZemlPictureDesc = CVideoFrameView;

namespace zeml5 {

constexpr int kErrorMemory = -1;
constexpr int kErrorNoContext = -3;
constexpr int kErrorSampling = -5;
constexpr int kErrorSize = -7;
constexpr int kErrorCommonBuffers = -8;
constexpr int kErrorEncoderBuffers = -10;

// Bytes one encoder slice needs: the common buffers with search planes and the encoder buffers.
int GetEncoderMemSize();
// Bytes of the buffers every context has (the decoder asks without search planes).
int GetCommonMemSize(int motionPlanes);

// Clears the whole context, lays the pool over memory and carves the common buffers with
// search planes, then the encoder buffers. A failed build leaves the context without a pool.
int InitEncoderContext(CSlice* slice, void* memory, int bytes);
// The same with the common buffers only, without search planes (the decoder's context).
int InitCommonContext(CSlice* slice, void* memory, int bytes);
// Empties the pool and sets width and height to 0; nothing for a null slice or pool.
void ResetSliceContext(CSlice* slice);

// Sets an encoder context up for a slice of the size and sampling type. Without keepState a new
// stream starts: grey pictures, fresh rate state. With keepState only the size changes and the
// rate state and pictures stay (a format switch).
int InitEncoderSlice(CSlice* slice, int width, int height, int samplingType, int rgb, int bitDepth, int keepState,
                     ZemlEncoderCB* callback);
// The geometry part of InitEncoderSlice for any context: size, records, packet slots, and the
// grey pictures without keepState; no callback, rate state or motion records.
int SetSliceGeometry(CSlice* slice, int width, int height, int samplingType, int rgb, int bitDepth, int keepState);
// An empty slice: size and sampling type 0, depth 12, maps and flags cleared, pictures grey.
int ClearSliceContext(CSlice* slice);

// Carves one picture set (16-bit block, then the 8-bit block with motionPlane) and points its
// planes past the margins. With a null pool nothing is carved and the bytes it would take are
// returned; otherwise 0, or -1 when a carving failed.
int AllocPictureSet(CodecMemPool* pool, ZemlPictureSet* set, int motionPlane);
// Mid-grey over the whole regions, margins included: 2048 in the 16-bit planes, 128 in the
// search plane.
void FillPictureSet(const ZemlPictureSet& set);

// The block map and cluster map records of the slice's size set to no motion.
void ResetMotionRecords(CSlice* slice);
// The rate inputs, options and rate state at the start of a stream.
void ResetRateState(CSlice* slice);

// Describes the current picture, or the reference with previous set or after an S frame (the
// last picture coded or decoded either way).
void GetSlicePictureDesc(ZemlPictureDesc* desc, const CSlice* slice, bool previous);

// Asks a coding slice to stop at its next check point and code an S frame; any thread.
void RequestSkipFrame(CSlice* slice);

}  // namespace zeml5
