#include "control/ControlMenuPath.h"

#include <strings.h>

#include <cstring>

#include "framework/Logger.h"

namespace {

constexpr const char* kTag = "PHPP";

bool IsMenu(const LcdMenuEntry* table) { return table && !IsLcdEditorMarker(table); }

// The first entry whose text begins with the component (length bytes), or null.
const LcdMenuEntry* FindEntry(const LcdMenuEntry* table, const char* component, size_t length) {
  for (const LcdMenuEntry* entry = table; entry->text; ++entry) {
    if (strlen(entry->text) >= length && strncasecmp(entry->text, component, length) == 0) return entry;
  }
  return nullptr;
}

}  // namespace

int FindMenuPathAction(const LcdMenuEntry* table, const char* path) {
  int action = 0;
  const char* component = path ? path : "";
  while (IsMenu(table)) {
    const size_t length = strcspn(component, ":");
    if (length == 0) break;  // the end, or a component that would begin with ':'
    const LcdMenuEntry* entry = FindEntry(table, component, length);
    if (!entry) break;
    action = entry->actionId;
    table = entry->subTable;
    const char* end = component + length;
    if (end[0] != ':' || end[1] != ':') break;  // the end, or a single ':'
    component = end + 2;
  }
  return action;
}

bool RunMenuPath(ItemCall& call, const char* path) {
  int action = 0;
  {
    // The panel's actions rebuild some lists; the walk reads none of them half-written.
    LcdMenuHold hold;
    action = FindMenuPathAction(LcdMenuTree(), path);
  }
  if (action <= 0) return false;
  const bool set = call.mode == RequestMode::kSet;
  if (call.debug) {
    LogPrint(LOG_INFO, LogTimer(), kTag, "LCD Action %s #%i %s", set ? "SET" : "GET", action,
             RequestLogText(path).c_str());
  }
  if (set) {
    if (action >= kLcdFirstPresetAction && action <= kLcdLastPresetAction) SetLcdPresetMode(0);
    LcdRunMenuAction(action);
  }
  WriteMenuValueText(call, action);
  if (call.debug) LogPrint(LOG_INFO, LogTimer(), kTag, "LCD action GET string: %s", call.work);
  return AnswerWork(call);
}
