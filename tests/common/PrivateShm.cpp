#include "common/PrivateShm.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

bool EnterPrivateShm(std::string* reason, int sizeMegabytes) {
  if (unshare(CLONE_NEWNS) != 0) {
    *reason = std::string("unshare(CLONE_NEWNS) refused: ") + strerror(errno);
    return false;
  }
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    *reason = std::string("making the mounts private failed: ") + strerror(errno);
    return false;
  }
  const std::string options = "mode=1777,size=" + std::to_string(sizeMegabytes) + "m";
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    *reason = std::string("mounting a tmpfs on /dev/shm failed: ") + strerror(errno);
    return false;
  }
  return true;
}
