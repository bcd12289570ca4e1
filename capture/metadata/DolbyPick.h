// The raw data a frame set carries beside its picture, by the Dolby mode of the chain
// ("CaptureDolbyRaw"): 1 the first line of the picture, 2 a metadata packet tunnelled in the
// pictures' low bits (DolbyTunnel.h), 3 metadata gathered from the parity bits of 10-bit
// pictures (DolbyParity.h); 0 none. Modes 2 and 3 decode what they find into the Dolby record
// (DolbyInfo.h) once a second of stream time, and clear its version on a frame without metadata.
// The live conversion's tunnel flag is set only while mode 3 finds a packet.
#pragma once

#include <cstdint>

struct CapFrame;
class CRawData;

// Empties the raw data and fills it from the frame by the Dolby mode. The caller holds the
// capture mutex.
void CapPickDolbyMetadata(const CapFrame* frame, CRawData* raw);

// Whether the n-th picked frame (from 0) of a stream of rate (frames per second x 1000) is the
// one of its second that decodes; every frame is when the rate rounds to 0 frames a second.
bool DolbyOnceASecond(uint32_t n, int32_t rate);
