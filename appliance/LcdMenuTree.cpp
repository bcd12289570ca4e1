/*
 * Keeps the state that the panel's menu shares with other units: the table pointer, the two
 * callbacks, the preset mode and the value text. The pointers and the mode are atomics that can be
 * swapped while other threads read them; entries and value text rely on the recursive lock
 * instead.
 */
#include "appliance/LcdMenuTree.h"

#include <atomic>
#include <mutex>

namespace {

void NoAction(int) {}

// LcdMenuValueText has emptied the text before it calls the callback.
void NoValueText(int, char*, size_t) {}

std::atomic<const LcdMenuEntry*> g_menuTree{nullptr};
std::atomic<LcdMenuActionFunction> g_menuAction{NoAction};
std::atomic<LcdValueTextFunction> g_valueText{NoValueText};
std::atomic<int> g_presetMode{0};
char g_valueViewText[kLcdValueTextSize];

// Never destroyed: threads that still walk the menu while the process exits find it whole.
std::recursive_mutex& MenuMutex() {
  static std::recursive_mutex& mutex = *new std::recursive_mutex;
  return mutex;
}

}  // namespace

const LcdMenuEntry kLcdValueEditorMarker[] = {{g_valueViewText, nullptr, 0, nullptr}, {nullptr, nullptr, 0, nullptr}};

// Compares addresses, so a copy of the marker table does not count.
bool IsLcdEditorMarker(const LcdMenuEntry* table) { return table == kLcdValueEditorMarker; }

char* LcdValueViewText() { return g_valueViewText; }

void LcdMenuLock() { MenuMutex().lock(); }

void LcdMenuUnlock() { MenuMutex().unlock(); }

const LcdMenuEntry* LcdMenuTree() { return g_menuTree.load(); }

void SetLcdMenuTree(const LcdMenuEntry* table) { g_menuTree.store(table); }

void SetLcdMenuCallbacks(LcdMenuActionFunction action, LcdValueTextFunction valueText) {
  // A stub replaces null, so the calls below need no null test.
  g_menuAction.store(action ? action : NoAction);
  g_valueText.store(valueText ? valueText : NoValueText);
}

void LcdRunMenuAction(int actionId) { g_menuAction.load()(actionId); }

void LcdMenuValueText(int actionId, char* text, size_t size) {
  if (!text || size == 0) return;
  text[0] = '\0';
  g_valueText.load()(actionId, text, size);
  // Ends the text within the buffer even if the callback filled it to the last byte.
  text[size - 1] = '\0';
}

int LcdPresetMode() { return g_presetMode.load(); }

void SetLcdPresetMode(int mode) { g_presetMode.store(mode); }
