#include "common/PrivateMounts.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace {

// Mount points that a root usually has of their own, the first that is one carries the copy of
// the root in a chroot.
constexpr const char* kRootCopyAnchors[] = {"/dev/shm", "/tmp", "/run", "/dev", "/proc", "/sys"};
// Where the hosts file is laid out for its bind or overlay: a tmpfs mounted there for a moment
// and detached again, so that no folder of the machine's is written.
constexpr const char* kStaging = "/dev/shm";

bool Refused(std::string* reason, const std::string& what) {
  *reason = what + ": " + strerror(errno);
  return false;
}

// The chroot's root bound onto a private mount point of its own, made private recursively and
// entered; the working folder stays the same path.
bool EnterPrivateCopyOfRoot(std::string* reason) {
  char workingFolder[PATH_MAX];
  if (!getcwd(workingFolder, sizeof(workingFolder))) return Refused(reason, "reading the working folder failed");
  for (const char* anchor : kRootCopyAnchors) {
    // Refused (EINVAL) where the folder is no mount point of its own: the next one is tried. Only
    // this namespace's copy of the mount changes.
    if (mount(nullptr, anchor, nullptr, MS_PRIVATE, nullptr) != 0) continue;
    // Mounted on a private mount, the copy propagates nowhere; until it is made private itself
    // its mounts share events with the originals, and nothing is mounted in that time.
    if (mount("/", anchor, nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      return Refused(reason, std::string("binding the root onto ") + anchor + " failed");
    }
    if (mount(nullptr, anchor, nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      return Refused(reason, std::string("making the copy of the root on ") + anchor + " private failed");
    }
    if (chdir(anchor) != 0 || chroot(".") != 0) return Refused(reason, "entering the private copy of the root failed");
    if (chdir(workingFolder) != 0) return Refused(reason, std::string("returning to ") + workingFolder + " failed");
    return true;
  }
  *reason = "the root is not a mount point and none of /dev/shm, /tmp, /run, /dev, /proc, /sys is one";
  return false;
}

bool WriteFile(const std::string& path, const std::string& text) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
  return close(fd) == 0 && written;
}

// With the staging tmpfs mounted: the hosts file bound over /etc/hosts, or /etc overlaid.
bool PlaceHosts(std::string* reason) {
  const std::string staging = kStaging;
  if (access("/etc/hosts", F_OK) == 0) {
    if (!WriteFile(staging + "/hosts", kPrivateHosts)) return Refused(reason, "writing the private hosts file failed");
    if (mount((staging + "/hosts").c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      return Refused(reason, "binding the private hosts file over /etc/hosts failed");
    }
    return true;
  }
  if (mkdir((staging + "/upper").c_str(), 0755) != 0 || mkdir((staging + "/work").c_str(), 0755) != 0 ||
      !WriteFile(staging + "/upper/hosts", kPrivateHosts)) {
    return Refused(reason, "laying out the overlay of /etc failed");
  }
  const std::string options = "lowerdir=/etc,upperdir=" + staging + "/upper,workdir=" + staging + "/work";
  if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
    return Refused(reason, "no /etc/hosts, and overlaying /etc with one failed");
  }
  return true;
}

}  // namespace

bool EnterPrivateMounts(std::string* reason) {
  if (unshare(CLONE_NEWNS) != 0) return Refused(reason, "unshare(CLONE_NEWNS) refused");
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return true;
  // EINVAL: the root is no mount point, as in a chroot.
  if (errno != EINVAL) return Refused(reason, "making the mounts private failed");
  return EnterPrivateCopyOfRoot(reason);
}

bool MountPrivateHosts(std::string* reason) {
  if (mount("tmpfs", kStaging, "tmpfs", MS_NOSUID | MS_NODEV, "size=1m,mode=0755") != 0) {
    return Refused(reason, std::string("mounting a tmpfs on ") + kStaging + " for the hosts file failed");
  }
  const bool placed = PlaceHosts(reason);
  // The bind and the overlay keep what they use; the staging mount itself goes again.
  if (umount2(kStaging, MNT_DETACH) != 0 && placed) return Refused(reason, "detaching the staging tmpfs failed");
  return placed;
}
