#include "transport/NetworkLayer.h"

uint16_t GetEncryptionTrailerSize() { return 0; }
