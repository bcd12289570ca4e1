// The control socket's way into the front panel's menu: a get or set name that no item takes is
// walked as a "::"-separated path through the menu tree (entry texts compared as case-insensitive
// prefixes); a set runs the entry's action, and both answer the entry's value text.
#pragma once

#include "appliance/LcdMenuTree.h"
#include "control/ControlItems.h"

// The action id the path leads to, 0 when none: each component picks the first entry of the
// current table whose text begins with it; the walk stops at a component that matches nothing
// (keeping the id found so far), at a single ':', at the end, or at an entry without a menu below.
// A table that is absent or an editor marker leads nowhere.
int FindMenuPathAction(const LcdMenuEntry* table, const char* path);

// Answers the request through the panel's menu when its path (the request text after the prefix,
// as received) leads to an action; false otherwise.
bool RunMenuPath(ItemCall& call, const char* path);
