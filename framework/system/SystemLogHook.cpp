#include "framework/system/SystemLogHook.h"

#include <atomic>
#include <cstdio>

#include "framework/system/SystemStrings.h"

namespace {

void WriteToStandardError(int level, const char* tag, const char* text) {
  std::fprintf(stderr, "%d %s: %s\n", level, tag ? tag : "LOG-", text);
}

std::atomic<SystemLogSink> g_sink{WriteToStandardError};

}  // namespace

void SystemSetLogSink(SystemLogSink sink) { g_sink.store(sink ? sink : WriteToStandardError); }

SystemLogSink SystemGetLogSink() { return g_sink.load(); }

void SystemLogV(int level, const char* tag, const char* format, va_list args) {
  char text[4096];
  if (vslprintf(text, sizeof(text), format, args) < 0) return;
  g_sink.load()(level, tag, text);
}

void SystemLog(int level, const char* tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  SystemLogV(level, tag, format, args);
  va_end(args);
}
