// The colour-management servers and the probe run inside a private network namespace, entered on
// the main thread before the first test (and before any thread of the tests starts).
#include "common/PrivateNetwork.h"

namespace {

::testing::Environment* const g_privateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
