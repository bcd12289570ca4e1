/*
 * Enters the private mounts before mounting the tmpfs, because in the opposite order the new
 * /dev/shm would cover the machine's own.
 */
#include "common/PrivateShm.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "common/PrivateMounts.h"

bool EnterPrivateShm(std::string* reason, int sizeMegabytes) {
  if (!EnterPrivateMounts(reason)) return false;
  const std::string options = "mode=1777,size=" + std::to_string(sizeMegabytes) + "m";
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *reason = std::string("mounting a tmpfs on /dev/shm failed: ") + strerror(errno);
    return false;
  }
  return true;
}
