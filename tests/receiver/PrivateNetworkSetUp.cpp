// The receiver test program runs in a private network of its own, entered on the main thread
// before the first test: the receivers it starts listen there, and its streams go nowhere else.
#include "common/PrivateNetwork.h"

namespace {

::testing::Environment* const g_receiverPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetworkEnvironment);

}  // namespace
