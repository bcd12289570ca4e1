// The plug-in's logger and mutex helpers. The plug-in runs inside a host that owns the terminal,
// so it never writes to standard output: its log goes to a file, and only when the user asked
// for it by creating that file ("/tmp/quorlog.txt"). The decision is taken at the first line of
// level 3 or more and holds for the life of the process; that line truncates the file, so every
// load starts a new log. The file is used only when it is a regular file owned by the plug-in's
// user and reached without following a symbolic link.
//
// Lines have the layout "%s%03u.%03u: %s: %s\n" (mark, seconds, milliseconds, tag, text) and
// are written with one write call each. The portability layer logs through the same file once
// InstallPluginLogSink has run.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace quorplug {

constexpr const char* kLogFilePath = "/tmp/quorlog.txt";

// One line; levels 0 to 2 are dropped. Returns the bytes written, 0 when nothing was written.
int LogPrint(int level, uint32_t ms, const char* tag, const char* format, ...) __attribute__((format(printf, 4, 5)));
// The millisecond clock of every line (timeGetTime: 32-bit monotonic milliseconds, wrapping).
uint32_t LogTimer();
// Kept for the logger's call signature; does nothing.
void LogInit(void* pointer, int value);

// Makes the portability layer's lines go to this logger.
void InstallPluginLogSink();

// Tests: forget the decision (closing the file) and take the path as the log file for the next
// decision. Null puts the real path back.
void LogResetForTest(const char* path);

// Formats into a 4096-byte buffer, always terminated, cut when longer; returns the length.
int sprintf_s4096(char (&buffer)[4096], const char* format, ...) __attribute__((format(printf, 2, 3)));

// POSIX mutex helpers; each returns the POSIX result. The mutex is initialised recursive with
// the portability layer's MutexInit.
int MutexDestroy(pthread_mutex_t& mutex);
int MutexLock(pthread_mutex_t& mutex);
int MutexUnlock(pthread_mutex_t& mutex);

// Owns one recursive POSIX mutex.
class MutexObj {
 public:
  MutexObj();
  ~MutexObj();
  MutexObj(const MutexObj&) = delete;
  MutexObj& operator=(const MutexObj&) = delete;
  void Lock();
  void Unlock();

 private:
  pthread_mutex_t mutex_{};
};

// Holds a MutexObj for a scope.
class MutexObjHold {
 public:
  explicit MutexObjHold(MutexObj& mutex) : mutex_(mutex) { mutex_.Lock(); }
  ~MutexObjHold() { mutex_.Unlock(); }
  MutexObjHold(const MutexObjHold&) = delete;
  MutexObjHold& operator=(const MutexObjHold&) = delete;

 private:
  MutexObj& mutex_;
};

}  // namespace quorplug
