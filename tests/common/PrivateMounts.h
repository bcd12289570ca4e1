// A mount namespace of the process's own whose mounts are all private, on an ordinary machine, in
// a container and in a chroot alike: nothing mounted there reaches the machine's mounts, and the
// machine's later mounts do not reach it. It also brings the private network's own host names.
#pragma once

#include <string>

// Moves the calling process into a new mount namespace and makes every mount in it private. In a
// chroot the root is a folder of a mount that goes on outside it, whose propagation the kernel
// will not change from inside; there the root is bound onto a mount point of its own (the
// chroot's /dev/shm, made private first), that copy made private recursively and entered, so
// that the process sees the same files below a root that is a private mount. Call it before the
// process starts threads. Needs CAP_SYS_ADMIN; false with the reason when refused, the process
// then must not mount anything.
bool EnterPrivateMounts(std::string* reason);

// The hosts file of the private network: localhost on the loopback, whatever the machine's
// /etc/hosts holds or whether it has one.
inline constexpr const char* kPrivateHosts = "127.0.0.1 localhost\n::1 localhost ip6-localhost ip6-loopback\n";

// After EnterPrivateMounts: puts kPrivateHosts at /etc/hosts, bound over the machine's file, or,
// where the root has none (a fresh chroot), in an overlay of /etc whose changes live in memory.
// Nothing of the machine's files changes. False with the reason when a mount was refused.
bool MountPrivateHosts(std::string* reason);
