// The front panel's menu engine: the menu tree, the navigation state and the key reader
// "LCD ReadKey", which shows the status lines while the panel is idle and the menu otherwise.
// What an entry does and the value shown beside it come through the menu tree's callbacks.
#pragma once

#include <cstddef>

#include "appliance/LcdMenuTree.h"
#include "framework/system/SystemTypes.h"

// Installs the whole tree (the run-time lists in their initial state) and gives its main list to
// SetLcdMenuTree. Once, before the key reader and the control socket use the tree.
void LcdMenuSetup();
// The root list: its one entry "ENCODER MENU" opens the main list.
const LcdMenuEntry* LcdMenuRoot();

// The lists that the panel's actions rebuild at run time (under the menu lock), with the entries
// they can hold before their terminator.
constexpr int kLcdTargetEntries = 16;
constexpr int kLcdAdapterEntries = 32;
constexpr int kLcdPresetEntries = 40;
constexpr size_t kLcdPresetTextSize = 128;
LcdMenuEntry* LcdTargetList();
LcdMenuEntry* LcdAdaptersList();
LcdMenuEntry* LcdAdapterList();
LcdMenuEntry* LcdPresetList();
// The text buffer of preset entry i.
char* LcdPresetText(int index);

// Draws the current position on both lines.
void LcdMenuRedraw();
// Starts the navigation at the main list's first entry (the key reader does this as it starts).
void LcdMenuResetNavigation();

// Whether the calling thread is the key reader (the only thread on which an editor may take the
// keys).
bool LcdOnKeyReaderThread();

// Steps the menu back by `levels` (never below the main list); only on the key reader, whose
// state it is.
void LcdMenuStepBack(int levels);

// The body of "LCD ReadKey": polls keys until the port closes or the run flag is cleared.
DWORD LcdReadKeyThread(LPVOID unused);
