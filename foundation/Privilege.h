#pragma once
// Process privileges. Linux has no per-token privileges to switch on: what a process may do to
// another follows from its user (root, or the same user), so there is nothing to adjust.

#include <string>

// Enables or disables APrivilegeName for this process. Always true: there is nothing to do.
bool SetPrivilege(const std::string& APrivilegeName, bool AEnable);
