// The folder under which the appliance units form every absolute path they use: kernel attribute
// files, procfs, the panel's port file. "/" on the appliance; a test points it at a temporary
// tree before it starts the unit under test.
#pragma once

#include <string>

// Sets the root (with or without a trailing '/'); null or "" restores "/". Set before any thread
// that forms paths starts.
void ApplianceSetRoot(const char* root);
// The root, ending with '/'.
std::string ApplianceRoot();
// The path under the root; a leading '/' of path is optional ("/proc/stat" and "proc/stat" name
// the same file).
std::string AppliancePath(const char* path);
