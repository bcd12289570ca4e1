// The program runs the codec's one-time initialisation (kernel selection and the tables every
// slice relies on) in main, before any encoder exists. The capture tests that code frames need
// the same start: without it the first slices code with empty tables, overflow every I frame and
// write frames no decoder reads. It runs on the main thread before the first test, as in main.
#include <gtest/gtest.h>

#include "codec/coding/ZemlInit.h"

namespace {

class CaptureCodecStartUp : public ::testing::Environment {
 public:
  void SetUp() override { ZemlInit(); }
};

::testing::Environment* const g_captureCodecStartUp = ::testing::AddGlobalTestEnvironment(new CaptureCodecStartUp);

}  // namespace
