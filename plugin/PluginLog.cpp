/*
 * Formats log lines and writes them to a file that must already exist. The first line of
 * sufficient level makes LoggingOn open the file and fix the decision, which later calls read from
 * an atomic without locking. System log lines join the same path through PluginSystemSink once it
 * is installed. The mutex wrappers at the end serve other code; the logger's own decision is
 * guarded by a separate std::mutex.
 */
#include "plugin/PluginLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "framework/system/SystemClock.h"
#include "framework/system/SystemLocks.h"
#include "framework/system/SystemLogHook.h"
#include "framework/system/SystemStrings.h"

namespace quorplug {

namespace {

constexpr int kLineSize = 4096;

// -1 not decided yet, 0 off for the life of the process, 1 logging to the file.
std::atomic<int> logRequired{-1};
std::atomic<int> logFile{-1};
std::mutex g_decision;
std::string g_path = kLogFilePath;

// Opens the log file when it exists as a regular file of ours, without following a link, and
// only then empties it. Anything else leaves logging off.
int OpenExistingLogFile(const char* path) {
  // Without O_CREAT a missing file simply fails to open. O_NONBLOCK keeps a FIFO with no reader
  // from blocking the host.
  const int fd = open(path, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return -1;
  // Checked on the open descriptor, not the path, so the file examined is the one that gets
  // emptied.
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != geteuid() ||
      ftruncate(fd, 0) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

bool LoggingOn() {
  const int decided = logRequired.load();
  if (decided >= 0) return decided == 1;
  std::lock_guard<std::mutex> hold(g_decision);
  if (logRequired.load() < 0) {
    const int fd = OpenExistingLogFile(g_path.c_str());
    // The descriptor is stored before the decision, so a thread that reads 1 without the lock
    // finds it in place.
    logFile.store(fd);
    logRequired.store(fd >= 0 ? 1 : 0);
  }
  return logRequired.load() == 1;
}

const char* MarkOf(int level) {
  switch (level) {
    case 4: return "!";
    case 5: return "*";
    case 6: return ">";
    default: return " ";
  }
}

void PluginSystemSink(int level, const char* tag, const char* text) { LogPrint(level, LogTimer(), tag, "%s", text); }

}  // namespace

int LogPrint(int level, uint32_t ms, const char* tag, const char* format, ...) {
  // The level is tested first, so a dropped line does not trigger the decision.
  if (level < 3 || !format || !LoggingOn()) return 0;
  char message[kLineSize];
  va_list args;
  va_start(args, format);
  int length = vslprintf(message, kLineSize, format, args);
  va_end(args);
  if (length < 0) return 0;
  if (length > 0 && message[length - 1] == '\n') message[--length] = 0;
  // With level 5 and ms 12345 the line starts "*012.345: ".
  char line[kLineSize];
  // The newline is kept even when the text is cut, so that a long line never swallows the next.
  int lineLength = slprintf(line, "%s%03u.%03u: %s: %s", MarkOf(level), ms / 1000, ms % 1000, tag ? tag : "LOG-",
                            message);
  if (lineLength < 0) return 0;
  if (lineLength > kLineSize - 2) lineLength = kLineSize - 2;
  line[lineLength++] = '\n';
  const ssize_t written = write(logFile.load(), line, size_t(lineLength));
  return written > 0 ? int(written) : 0;
}

uint32_t LogTimer() { return timeGetTime(); }

void LogInit(void*, int) {}

void InstallPluginLogSink() { SystemSetLogSink(PluginSystemSink); }

// No other thread may be logging meanwhile, since LogPrint uses the descriptor without taking this
// lock.
void LogResetForTest(const char* path) {
  std::lock_guard<std::mutex> hold(g_decision);
  const int fd = logFile.exchange(-1);
  if (fd >= 0) close(fd);
  g_path = path ? path : kLogFilePath;
  logRequired.store(-1);
}

int sprintf_s4096(char (&buffer)[4096], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = vslprintf(buffer, long(sizeof(buffer)), format, args);
  va_end(args);
  return length;
}

int MutexDestroy(pthread_mutex_t& mutex) { return pthread_mutex_destroy(&mutex); }
int MutexLock(pthread_mutex_t& mutex) { return pthread_mutex_lock(&mutex); }
int MutexUnlock(pthread_mutex_t& mutex) { return pthread_mutex_unlock(&mutex); }

MutexObj::MutexObj() { MutexInit(mutex_); }
MutexObj::~MutexObj() { MutexDestroy(mutex_); }
void MutexObj::Lock() { MutexLock(mutex_); }
void MutexObj::Unlock() { MutexUnlock(mutex_); }

}  // namespace quorplug
