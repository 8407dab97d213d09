// Users and groups as the reasons of refusals name them.
#pragma once

#include <sys/types.h>

#include <string>

namespace wkup {

// "alice (uid 1001)", or "uid 1001" for a number without an account.
std::string UserText(uid_t uid);
// "wkup", or "gid 998" for a number without a group.
std::string GroupText(gid_t gid);

}  // namespace wkup
