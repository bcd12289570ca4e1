/*
 * Gives the decoder exactly the bytes it asks for, left uninitialised by new.
 */
#include "codec_coding/TestDecoder.h"

#include <gtest/gtest.h>

TestDecoder::TestDecoder() : decoder_(CreateZemlDecoder()) {
  const int bytes = decoder_->GetMemSize();
  memory_.reset(new uint8_t[size_t(bytes)]);
  EXPECT_EQ(decoder_->Init(memory_.get(), bytes), 0);
}
