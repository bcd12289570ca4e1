/*
 * Sets up, closes and removes POSIX shared-memory objects for the encoder. Setting up follows a
 * fixed order: release what the QuorObject held, open by name, compare the object's size with the
 * rounded one, resize on a difference, map, then register the mapping with the guard. The
 * QuorObject carries the name, mapping and guard slot from set-up to close, which undoes them.
 */
#include "capture/quorvel/QuorvelShm.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "QUOR";
void LogErrno(const char* format, int error, const char* name) {
  LogPrint(LOG_ERROR, LogTimer(), kTag, format, error, strerror(error), name);
}

// Opens or creates the object, with mode 0666 set by fchmod (the process's file-creation mask is
// shared with threads that create files meanwhile). An object of another user is replaced.
int OpenForEverybody(const char* name) {
  int fd = shm_open(name, O_RDWR | O_CREAT, 0666);
  if (fd < 0) return -1;
  struct stat status {};
  if (fstat(fd, &status) == 0 && status.st_uid != geteuid()) {
    close(fd);
    shm_unlink(name);
    // O_EXCL makes this fail if the name exists again after the unlink, so an object that somebody
    // else created in between is not taken over.
    fd = shm_open(name, O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return -1;
  }
  if (fchmod(fd, 0666) != 0) {
    LogPrint(LOG_WARNING, LogTimer(), kTag, "Could not set mode 0666 on \"%s\" %d - %s", name, errno,
             strerror(errno));
  }
  return fd;
}

}  // namespace

void QuorObjectRemove(const char* name) { shm_unlink(name); }

void QuorObjectClose(QuorObject* object, bool remove) {
  // The guard goes before the mapping, so that its slot does not name addresses the system may
  // hand out again after munmap.
  QuorGuardRemove(object->guard);
  object->guard = -1;
  if (object->region.base) munmap(object->region.base, object->region.size);
  object->region = {};
  if (remove && !object->name.empty() && shm_unlink(object->name.c_str()) != 0 && errno != ENOENT) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Unlink error : %i - %s", errno, strerror(errno));
  }
  object->name.clear();
}

int QuorObjectSetUp(QuorObject* object, const char* name, uint64_t size) {
  QuorObjectClose(object, false);
  const int fd = OpenForEverybody(name);
  if (fd < 0) {
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Could not create file mapping object \"%s\" %d - %s", name, errno,
             strerror(errno));
    return kQuorObjectOpenFailed;
  }
  object->name = name;
  struct stat status {};
  const int statResult = fstat(fd, &status);
  const uint64_t existing = statResult == 0 ? uint64_t(status.st_size) : 0;
  // With a block size of up to 16384, a size of 20000 becomes 32768, while 770048 (47 x 16384)
  // stays as it is.
  const uint64_t rounded = quor::RoundedObjectSize(size, statResult == 0 ? uint64_t(status.st_blksize) : 0);
  if (existing == rounded) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "Exist file reopened %s", name);
  } else {
    if (existing == 0) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "MAPPED FILE First time opened %s", name);
    } else {
      LogPrint(LOG_INFO, LogTimer(), kTag, "MAPPED FILE  size mismatch %s, exist=%d required=%d", name, int(existing),
               int(rounded));
    }
    // A failure to shrink is tolerated, because the object still holds the bytes to be mapped. A
    // failure to grow is not: touching pages past the object's end raises SIGBUS.
    if (ftruncate(fd, off_t(rounded)) != 0 && existing < rounded) {
      LogPrint(LOG_ERROR, LogTimer(), kTag, "MAPPED FILE Could not resize file  %d - %s", errno, strerror(errno));
      close(fd);
      QuorObjectClose(object, true);
      return kQuorObjectResizeFailed;
    }
  }
  void* address = mmap(nullptr, rounded, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  // Saved here because close may change errno before the message is written.
  const int mapError = errno;
  close(fd);
  if (address == MAP_FAILED) {
    LogErrno("MAPPED Could not MAP file  %d - %s, %s", mapError, name);
    object->name.clear();
    return kQuorObjectMapFailed;
  }
  object->region = quor::Region{static_cast<uint8_t*>(address), rounded};
  object->guard = QuorGuardAdd(address, rounded);
  LogPrint(LOG_INFO, LogTimer(), kTag, "MAPPED OK (%s) sz=%d", name, int(rounded));
  return kQuorObjectOk;
}
