#include "control/TransportLog.h"

#include <mutex>

#include "framework/Logger.h"
#include "framework/xml/Profile.h"
#include "framework/system/SystemVersion.h"

namespace {

constexpr const char* kTransportLogPath = "/kvencoder_log.txt";
constexpr const char* kBuildDate = "Oct 20 2021";

std::mutex g_mutex;
FILE* g_file = nullptr;

}  // namespace

void OpenEncoderLog() {
  const bool wanted = g_ProfSect.GetInt("LOG", 0) != 0;
  std::lock_guard<std::mutex> lock(g_mutex);
  if (!wanted) {
    if (g_file) fclose(g_file);
    g_file = nullptr;
    return;
  }
  if (g_file) return;
  g_file = fopen(kTransportLogPath, "ab");
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "%s", "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$");
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "Kelvarion Encoder LOG started.");
  LogPrint(LOG_INFO, LogTimer(), "MAIN", "VERSION: %s BLD DATE:%s", GetVersionString(), kBuildDate);
}

FILE* TransportLogFile() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_file;
}
