// The folder under which the appliance units form every absolute path they use ("/" on the
// appliance; a test points it at a temporary folder before it starts the unit under test).
#pragma once

#include <string>

// Null or "" restores "/". Set before the units that read it start.
void SetApplianceRoot(const char* root);
// The absolute path (beginning with '/') under the root.
std::string AppliancePath(const char* absolutePath);
