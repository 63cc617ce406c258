/*
 * Does nothing and reports success; name and flag are ignored.
 */
#include "foundation/Privilege.h"

bool SetPrivilege(const std::string& /*APrivilegeName*/, bool /*AEnable*/) { return true; }
