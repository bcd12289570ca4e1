/*
 * Creates the file of a recording inside one folder and hands it to the caller open, with its
 * header written. CreateRecordFile opens the folder first and then works relative to that
 * descriptor. It does not check the name, so callers must pass it through IsRecordFileName
 * beforehand. Failures travel up through errno to the log.
 */
#include "control/RecordFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "MAIN";
constexpr const char* kDefaultRecordFolder = "/var/lib/velmor/records";

// The folder, made when missing; -1 when it cannot be made or is reached through a link.
int OpenRecordFolder(const std::string& folder) {
  // An existing folder is fine. Only the last level is made, so a missing parent is a failure.
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
  return open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A regular file only: a link is refused by the open, and a pipe or device must not block the
// caller, who holds MainLock.
int CreateRegularFile(int folder, const char* name) {
  const int file = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (file < 0) return -1;
  struct stat status;
  // Checks the opened descriptor rather than the name, so the answer is about this very file.
  if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
    close(file);
    errno = EINVAL;
    return -1;
  }
  // Non-blocking mode was for the open only; later writes should wait as usual.
  fcntl(file, F_SETFL, fcntl(file, F_GETFL) & ~O_NONBLOCK);
  return file;
}

// Writes the numbers byte by byte, low byte first on any host: width 1920 becomes 0x80 0x07. The
// flush makes a write error show here.
bool WriteHeader(FILE* file, uint32_t width, uint32_t height) {
  const uint8_t header[kRecordHeaderSize] = {
      'Z', 'E', 'M', 'L',
      uint8_t(kRecordHeaderWord), uint8_t(kRecordHeaderWord >> 8), uint8_t(kRecordHeaderWord >> 16),
      uint8_t(kRecordHeaderWord >> 24),
      uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8)};
  return fwrite(header, 1, sizeof(header), file) == sizeof(header) && fflush(file) == 0;
}

FILE* CreateInFolder(int folder, const char* name, uint32_t width, uint32_t height) {
  const int descriptor = CreateRegularFile(folder, name);
  // Nothing is unlinked here, as the name may belong to a link or pipe that was there before.
  if (descriptor < 0) return nullptr;
  FILE* file = fdopen(descriptor, "wb");
  if (!file) {
    close(descriptor);
  } else if (!WriteHeader(file, width, height)) {
    fclose(file);
    file = nullptr;
  }
  if (!file) {
    // Saved because unlinkat may overwrite the reason that is logged later.
    const int reason = errno;
    unlinkat(folder, name, 0);
    errno = reason;
  }
  return file;
}

}  // namespace

bool IsRecordFileName(const char* name) {
  if (!name || !*name || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return false;
  return strchr(name, '/') == nullptr && strnlen(name, kLongestRecordName + 1) <= kLongestRecordName;
}

// "/etc/enc/a.xml" gives "/etc/enc/records", and "/a.xml" gives "/records". A bare "a.xml" gives
// "records", relative to the working directory.
std::string RecordFolderBeside(const char* settingsPath) {
  if (!settingsPath || !*settingsPath) return kDefaultRecordFolder;
  const char* slash = strrchr(settingsPath, '/');
  if (!slash) return "records";
  return std::string(settingsPath, size_t(slash - settingsPath)) + "/records";
}

FILE* CreateRecordFile(const std::string& folder, const char* name, uint32_t width, uint32_t height) {
  FILE* file = nullptr;
  const int folderDescriptor = OpenRecordFolder(folder);
  if (folderDescriptor >= 0) {
    file = CreateInFolder(folderDescriptor, name, width, height);
    const int reason = errno;
    close(folderDescriptor);
    errno = reason;
  }
  if (!file) {
    const std::string path = folder + "/" + name;
    const int reason = errno;
    LogPrint(LOG_ERROR, LogTimer(), kTag, "Can't open file for record \"%s\"", path.c_str());
    LogPrint(LOG_INFO, LogTimer(), kTag, "Record file: %s", strerror(reason));
  }
  return file;
}
