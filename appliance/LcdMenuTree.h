// The front panel's menu as other units reach it: the main menu table and the two callbacks that
// run an entry's action and give its current value as text. The control socket walks the table to
// serve requests that name a menu path.
//
// The panel sets the table and installs its callbacks when it is set up; until then the table is
// absent, the action callback does nothing and the value-text callback gives an empty text.
#pragma once

#include <cstddef>
#include <cstdint>

// One entry of a menu table (32 bytes). A table ends with an entry whose text is null.
struct LcdMenuEntry {
  const char* text;              // what the panel shows
  const LcdMenuEntry* subTable;  // null, a table of entries, or one of the two marker tables
  int32_t actionId;              // 0 for none
  const char* headText;          // the heading shown while the entry's sub-table is open
};
static_assert(sizeof(LcdMenuEntry) == 32);

// The value view: an entry whose sub-table is this one-entry list shows a live value instead of
// a menu. Its entry's text is the panel's 256-byte value buffer (kLcdValueTextSize).
constexpr size_t kLcdValueTextSize = 256;
extern const LcdMenuEntry kLcdValueEditorMarker[];
bool IsLcdEditorMarker(const LcdMenuEntry* table);
// The value buffer behind the value view's entry; written only under the menu lock.
char* LcdValueViewText();

// The one lock of the menu tree's entries: held by whoever reads entries (the panel's key reader,
// the control socket's walk) or rewrites the lists that are built at run time. No action and no
// panel output runs under it. Recursive.
void LcdMenuLock();
void LcdMenuUnlock();
class LcdMenuHold {
 public:
  LcdMenuHold() { LcdMenuLock(); }
  ~LcdMenuHold() { LcdMenuUnlock(); }
  LcdMenuHold(const LcdMenuHold&) = delete;
  LcdMenuHold& operator=(const LcdMenuHold&) = delete;
};

// The main menu table; null while the panel is not set up.
const LcdMenuEntry* LcdMenuTree();
void SetLcdMenuTree(const LcdMenuEntry* table);

// Runs the action of a menu entry by its id.
typedef void (*LcdMenuActionFunction)(int actionId);
// Writes the current value of a menu entry as short text (at most size - 1 characters,
// terminated; empty when the entry has none).
typedef void (*LcdValueTextFunction)(int actionId, char* text, size_t size);

// Null restores the stubs.
void SetLcdMenuCallbacks(LcdMenuActionFunction action, LcdValueTextFunction valueText);
void LcdRunMenuAction(int actionId);
void LcdMenuValueText(int actionId, char* text, size_t size);

// What the preset entries (ids 1510 to 1549) do with their slot: 0 load, 1 save, 2 delete.
constexpr int kLcdFirstPresetAction = 1510;
constexpr int kLcdLastPresetAction = 1549;
int LcdPresetMode();
void SetLcdPresetMode(int mode);
