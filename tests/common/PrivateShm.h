// A /dev/shm of the process's own: a fresh tmpfs in a mount namespace of its own, so that the
// shared-memory objects of the program under test (the Quorvel link's "/quorvel_cmd" and its
// slots) never touch the machine's and vanish with the process.
#pragma once

#include <string>

// Moves the calling process into a mount namespace of its own whose mounts are private
// (EnterPrivateMounts) and mounts an empty tmpfs of sizeMegabytes on /dev/shm. Call it in a child before it
// starts threads or execs the program. Needs CAP_SYS_ADMIN; false with the reason when refused, the
// process then keeps the machine's /dev/shm and must not run the program.
bool EnterPrivateShm(std::string* reason, int sizeMegabytes = 2048);
