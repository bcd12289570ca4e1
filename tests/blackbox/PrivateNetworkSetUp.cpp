// The black-box test program runs in a private network of its own, entered on the main thread
// before the first test: encoders that share it (EncoderProcess::ShareTestNetwork) are reached by
// the tests' own clients; every other encoder still enters a new private network of its own.
#include "common/PrivateNetwork.h"

namespace {

::testing::Environment* const g_privateNetwork = ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
