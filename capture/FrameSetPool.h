// The frame-set pool of the capture front (CaptureFront.h) as the rest of the chain uses it:
// made ready when the encoder opens, emptied when it closes, and drained from the head of the
// queue by the "VideoEncoder" thread. Every function takes the capture mutex itself unless it
// says the caller holds it.
#pragma once

#include "capture/CaptureFrameSet.h"
#include "frames/VideoFormat.h"

// The allocation of a set's planar pictures: CapFrameSetAlloc, unless a test replaced it to see
// how the encoder copes with too little memory (null restores it).
typedef bool (*CapFrameSetAllocator)(CapFrameSet* set, const VideoFrameFormat& format);
void CapSetFrameSetAllocator(CapFrameSetAllocator allocator);
bool CapAllocFrameSet(CapFrameSet* set, const VideoFrameFormat& format);

// ---- The encoder opens and closes. Both opening calls first empty the free list and the
// queue; they never hand out more than the pool's 300 sets.
// A device that lends its buffers: the first count sets, reset with their raw data, become the
// free list. Returns MAX_VBUFFERS.
unsigned CapFrameSetsPrepareLent(unsigned count);
// A device whose pictures are converted: planar sets of the format are allocated one after
// another until count are or an allocation fails; those become the free list. Returns how many.
unsigned CapFrameSetsAllocate(unsigned count, const VideoFrameFormat& format);
// Waits until no conversion runs, empties both lists (lent frames of queued sets go back to the
// device) and frees the picture buffers of the allocated sets; MAX_VBUFFERS becomes 0.
void CapFrameSetsClose();

// ---- The queue.
// The oldest queued set, which stays queued; null when the queue is empty.
CapPoolSet* CapQueueHead();
// Takes the head off the queue, gives its lent frames back to the device and returns it to the
// free list; an empty queue changes nothing. Returns 0.
int CapReleaseQueuedFrame();
// The same, but only while capture is off, decided under the capture mutex: a set queued once
// capture was turned on is kept for the encoder. Returns 0.
int CapDrainQueuedFrame();
// CapReleaseQueuedFrame until the queue is empty. Returns 0.
int CapReleaseAllFrames();
// Removes free sets until n are in use, freeing their picture buffers (not for n at most 5 or
// above the sets in use); MAX_VBUFFERS and the free count go down only by the sets removed.
// Returns MAX_VBUFFERS.
unsigned CapTrimFrameSets(unsigned n);
// For a device that lends its buffers: gives the frames of every queued set with a picture back
// and marks those sets as without picture; they stay queued.
void CapFlushQueuedFrames();

// ---- For the callbacks of the capture front.
// The pool set behind a set pointer; null for a pointer that is not one of the pool's sets.
CapPoolSet* CapPoolSetOf(CapFrameSet* set);
// ReleaseFrame to the current device for each frame the set uses.
void CapGiveBackLentFrames(CapFrameSet* set);
// The caller holds the capture mutex.
CapPoolSet* CapTakeFreeSet();
void CapReturnFreeSet(CapPoolSet* set);
// Appends to the queue and sets the frame event.
void CapQueueFrameSet(CapPoolSet* set);

// Where the sets are, for checks: counts of both lists walked under the mutex, and whether every
// set of them is a pool set found only once.
struct FrameSetCensus {
  unsigned freeSets = 0;
  unsigned queuedSets = 0;
  bool consistent = true;
};
FrameSetCensus CapFrameSetCensus();
