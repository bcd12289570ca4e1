#include "framework/xml/XmlFileReplacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"

namespace {

constexpr int kLinkHops = 40;  // as the kernel allows before ELOOP
constexpr int kNameAttempts = 100;

std::atomic<unsigned> g_temporaryCount{0};

// Follows symbolic links from the path to the file they name, which may not exist yet. False
// (errno set) when the chain is too long or cannot be read.
bool FollowLinks(const char* path, char (&target)[PATH_MAX]) {
  if (strlcpy(target, path, sizeof(target)) >= sizeof(target)) {
    errno = ENAMETOOLONG;
    return false;
  }
  for (int hop = 0; hop < kLinkHops; ++hop) {
    char link[PATH_MAX];
    const ssize_t length = readlink(target, link, sizeof(link) - 1);
    if (length < 0) return errno == EINVAL || errno == ENOENT;  // not a link, or nothing there yet
    link[length] = 0;
    const char* slash = strrchr(target, '/');
    const size_t folderLength = link[0] == '/' || !slash ? 0 : size_t(slash - target) + 1;
    if (folderLength + size_t(length) >= sizeof(target)) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(target + folderLength, link, size_t(length) + 1);
  }
  errno = ELOOP;
  return false;
}

bool MeansNoSpace(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The wall-clock second this process started: boot time plus the process's start in clock ticks
// since boot. 0 when it cannot be read, which makes no file count as older.
time_t ProcessStartSecond() {
  long long bootSecond = 0;
  if (FILE* stat = fopen("/proc/stat", "re")) {
    char line[256];
    while (fgets(line, sizeof(line), stat)) {
      if (sscanf(line, "btime %lld", &bootSecond) == 1) break;
    }
    fclose(stat);
  }
  unsigned long long startTicks = 0;
  if (FILE* self = fopen("/proc/self/stat", "re")) {
    char text[1024];
    const size_t length = fread(text, 1, sizeof(text) - 1, self);
    fclose(self);
    text[length] = 0;
    // The command name may hold blanks and parentheses: the fields follow its last ')'.
    const char* fields = strrchr(text, ')');
    // Field 22 is the start time; after the name come field 3 onwards.
    for (int field = 3; fields && field <= 22; ++field) fields = strchr(fields + 1, ' ');
    if (fields) startTicks = strtoull(fields + 1, nullptr, 10);
  }
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (bootSecond <= 0 || ticksPerSecond <= 0 || startTicks == 0) return 0;
  return time_t(bootSecond + (long long)(startTicks / (unsigned long long)ticksPerSecond));
}

// The process id in a temporary name after its file name, "<file>.tmp-<pid>-<n>"; 0 when the
// name is not of that form.
pid_t TemporaryNameOwner(const char* name, const char* fileName) {
  const size_t fileLength = strlen(fileName);
  if (strncmp(name, fileName, fileLength) != 0 || strncmp(name + fileLength, ".tmp-", 5) != 0) {
    return 0;
  }
  const char* at = name + fileLength + 5;
  char* end = nullptr;
  errno = 0;
  const long owner = strtol(at, &end, 10);
  if (end == at || *at < '0' || *at > '9' || *end != '-' || errno != 0 || owner <= 0 ||
      owner > INT_MAX) {
    return 0;
  }
  const char* count = end + 1;
  if (*count < '0' || *count > '9') return 0;
  strtoul(count, &end, 10);
  return *end == 0 ? pid_t(owner) : 0;
}

}  // namespace

CXmlFileReplacement::CXmlFileReplacement(const char* path) : path_(path ? path : "") {}

CXmlFileReplacement::~CXmlFileReplacement() { Discard(); }

bool CXmlFileReplacement::Open() {
  struct stat old;
  int error = 0;
  if (!FollowLinks(path_, target_)) {
    error = errno;
  } else if (stat(target_, &old) == 0) {
    // Replacing needs only the folder's permission; the file's own still decides.
    if (faccessat(AT_FDCWD, target_, W_OK, AT_EACCESS) != 0) error = errno;
    existed_ = true;
    mode_ = old.st_mode & 07777;
    owner_ = old.st_uid;
    group_ = old.st_gid;
  } else if (errno != ENOENT) {
    error = errno;
  }
  for (int attempt = 0; error == 0 && attempt < kNameAttempts; ++attempt) {
    const int length = snprintf(temporary_, sizeof(temporary_), "%s.tmp-%d-%u", target_,
                                int(getpid()), g_temporaryCount++);
    if (length < 0 || size_t(length) >= sizeof(temporary_)) {
      error = ENAMETOOLONG;
      break;
    }
    // A new file gets the mode the process's umask leaves; an old file's mode is set at commit.
    descriptor_ = open(temporary_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, existed_ ? 0600 : 0666);
    if (descriptor_ >= 0) break;
    error = errno == EEXIST ? 0 : errno;  // a name left by an earlier process: take the next
  }
  if (descriptor_ < 0) {
    temporary_[0] = 0;
    if (error == 0) error = EEXIST;
    SystemLog(LOG_ERROR, "XMLM", "Can't open file %s err %i %s", path_, error, strerror(error));
    return false;
  }
  if (!existed_) SystemLog(LOG_INFO, "XMLM", "Create new XML file %s", path_);
  return true;
}

void CXmlFileReplacement::Write(const char* bytes, size_t length) {
  while (descriptor_ >= 0 && error_ == 0 && length > 0) {
    const ssize_t written = write(descriptor_, bytes, length);
    if (written <= 0) {
      if (written == 0) error_ = ENOSPC;  // a regular file takes at least one byte or fails
      if (written < 0 && errno != EINTR) error_ = errno;
      continue;
    }
    bytes += written;
    length -= size_t(written);
  }
}

bool CXmlFileReplacement::Commit() {
  if (descriptor_ < 0) return false;
  if (error_ == 0 && fsync(descriptor_) != 0) error_ = errno;
  if (error_ != 0) {
    if (MeansNoSpace(error_)) {
      SystemLog(LOG_ERROR, "XMLM", "Insufficient disk space, abort XML store");
    } else {
      SystemLog(LOG_ERROR, "XMLM", "Error during write to file %s err %i %s, old file kept", path_,
                error_, strerror(error_));
    }
    return false;
  }
  if (existed_ && !KeepOwnerAndMode()) return false;
  const int closed = close(descriptor_);
  descriptor_ = -1;
  if (closed != 0 || rename(temporary_, target_) != 0) {
    const int error = errno;
    SystemLog(LOG_ERROR, "XMLM", "Can't replace file %s err %i %s", path_, error, strerror(error));
    return false;
  }
  temporary_[0] = 0;
  FlushFolder();
  return true;
}

bool CXmlFileReplacement::KeepOwnerAndMode() {
  struct stat made;
  const bool kept = fstat(descriptor_, &made) == 0 &&
                    ((made.st_uid == owner_ && made.st_gid == group_) ||
                     fchown(descriptor_, owner_, group_) == 0) &&
                    fchmod(descriptor_, mode_) == 0;  // after the owner: chown clears set-id bits
  if (!kept) {
    const int error = errno;
    SystemLog(LOG_ERROR, "XMLM", "Can't keep owner and mode of %s err %i %s, abort XML store",
              path_, error, strerror(error));
  }
  return kept;
}

void CXmlFileReplacement::FlushFolder() const {
  char folder[PATH_MAX];
  strlcpy(folder, target_, sizeof(folder));
  char* slash = strrchr(folder, '/');
  if (!slash) {
    strlcpy(folder, ".", sizeof(folder));
  } else {
    slash[slash == folder ? 1 : 0] = 0;  // "/settings.xml" lives in "/"
  }
  const int descriptor = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0 || fsync(descriptor) != 0) {
    // The file is replaced; only when the new name reaches the disk is uncertain.
    const int error = errno;
    SystemLog(LOG_WARNING, "XMLM", "Can't flush the folder of %s err %i %s", path_, error,
              strerror(error));
  }
  if (descriptor >= 0) close(descriptor);
}

void CXmlFileReplacement::Discard() {
  if (descriptor_ >= 0) close(descriptor_);
  descriptor_ = -1;
  if (temporary_[0]) unlink(temporary_);
  temporary_[0] = 0;
}

int CXmlFileReplacement::RemoveStale(const char* path) {
  char target[PATH_MAX];
  if (!path || !FollowLinks(path, target)) return 0;
  char folder[PATH_MAX];
  strlcpy(folder, target, sizeof(folder));
  char* slash = strrchr(folder, '/');
  const char* fileName = target;
  if (!slash) {
    strlcpy(folder, ".", sizeof(folder));
  } else {
    fileName = target + (slash - folder) + 1;
    slash[slash == folder ? 1 : 0] = 0;
  }
  DIR* listing = opendir(folder);
  if (!listing) return 0;
  const time_t started = ProcessStartSecond();
  int removed = 0;
  while (const dirent* entry = readdir(listing)) {
    const pid_t owner = TemporaryNameOwner(entry->d_name, fileName);
    // A name of this process may be a store in progress on another thread.
    if (owner == 0 || owner == getpid()) continue;
    struct stat file;
    if (fstatat(dirfd(listing), entry->d_name, &file, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(file.st_mode) || file.st_mtime >= started) {
      continue;
    }
    // A process of that number that still runs may be storing: its file stays.
    if (kill(owner, 0) == 0 || errno == EPERM) continue;
    if (unlinkat(dirfd(listing), entry->d_name, 0) == 0) {
      ++removed;
      SystemLog(LOG_WARNING, "XMLM", "Removed %s/%s left by an interrupted store", folder,
                entry->d_name);
    }
  }
  closedir(listing);
  return removed;
}
