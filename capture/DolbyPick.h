// The raw data a frame set carries beside its picture, by the Dolby mode of the chain
// ("CaptureDolbyRaw"): 1 the first line of the picture, 2 a metadata packet tunnelled in the
// pictures' low bits, 3 metadata gathered from the parity bits of 10-bit pictures; 0 none. It
// also keeps the live conversion's tunnel flag, which only a found packet sets.
//
// The readers of modes 2 and 3 do not exist yet: those modes leave the raw data empty.
#pragma once

struct CapFrame;
class CRawData;

// Empties the raw data and fills it from the frame by the Dolby mode. The caller holds the
// capture mutex.
void CapPickDolbyMetadata(const CapFrame* frame, CRawData* raw);
