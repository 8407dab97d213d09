#include "base/account_name.h"

#include <grp.h>
#include <pwd.h>

namespace wkup {

std::string UserText(uid_t uid) {
  const passwd* entry = getpwuid(uid);
  std::string number = "uid " + std::to_string(uid);
  return entry != nullptr ? std::string(entry->pw_name) + " (" + number + ")" : number;
}

std::string GroupText(gid_t gid) {
  const group* entry = getgrgid(gid);
  return entry != nullptr ? std::string(entry->gr_name) : "gid " + std::to_string(gid);
}

}  // namespace wkup
