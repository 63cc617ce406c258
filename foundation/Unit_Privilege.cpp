#include "foundation/Unit_Privilege.h"

bool SetPrivilege(const std::string& /*APrivilegeName*/, bool /*AEnable*/) { return true; }
