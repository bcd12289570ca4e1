// The capture tests that open sockets (time sync) run inside a private network namespace, entered
// on the main thread before the first test (and before any thread of the tests starts).
#include "common/PrivateNetwork.h"

namespace {

::testing::Environment* const g_capturePrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
