/*
 * Builds the skip list in a fixed order, loopback first, then the combined setting, then the
 * numbered ones, with Add enforcing the size limits.
 */
#include "transport/IpSkipList.h"

#include <cstring>

#include "framework/Logger.h"
#include "framework/system/SystemStrings.h"
#include "framework/xml/Profile.h"

namespace {

constexpr const char* kTag = "IPIF";
constexpr size_t kListTextSize = 1024;

void Add(IpSkipList* list, const char* address) {
  // Entries beyond the limit are dropped, so the earlier sources win when there are too many.
  if (list->count >= kIpSkipEntries) return;
  strlcpy(list->entries[list->count++], address, kIpSkipTextSize);
}

}  // namespace

void LoadIpSkipList(IpSkipList* list) {
  *list = IpSkipList();
  Add(list, "127.0.0.1");
  char text[kListTextSize];
  g_ProfSect.GetString("IpSkip", text, "", sizeof(text));
  if (text[0] != '\0') {
    LogPrint(LOG_INFO, LogTimer(), kTag, "IP Skip List ='%s'", text);
    char* context = nullptr;
    for (char* token = strtok_s(text, ":,;", &context); token; token = strtok_s(nullptr, ":,;", &context)) {
      LogPrint(LOG_INFO, LogTimer(), kTag, "Add IP Skip ='%s'", token);
      Add(list, token);
    }
  }
  for (const char* key : {"IpSkip0", "IpSkip1", "IpSkip2", "IpSkip3", "IpSkip4"}) {
    char value[kIpSkipTextSize];
    g_ProfSect.GetString(key, value, "", sizeof(value));
    if (value[0] == '\0') continue;
    LogPrint(LOG_NOTICE, LogTimer(), kTag, "Add IP Skip '%s'='%s'", key, value);
    Add(list, value);
  }
}
