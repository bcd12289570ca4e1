// Whether the black-box tests' launcher (tests/launcher) gets the namespaces it puts a program in
// on this machine: it is run once per test program with --own-network --check, so that where it
// would refuse (no CAP_SYS_ADMIN, no unshare, mounts that cannot be made private) every test that
// starts a program through it skips at once with the launcher's own reason.
#pragma once

#include <string>

// Probed once, in a child process; the reason is the launcher's refusal when it refused.
bool PrivateLaunchAvailable(std::string* reason);
