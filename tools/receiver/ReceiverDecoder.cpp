#include "ReceiverDecoder.h"

// The codec's depacketizer and decoder object are not part of the build yet: until they are,
// no received frame yields a picture and nothing is measured.
bool ReceiverDecoder::Decode(const ReceivedFrame&) { return false; }
