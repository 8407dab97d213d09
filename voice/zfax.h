// The voice program: zfax 6 WKUPhhmm.zvd NUMBER.
#pragma once

#include <string>
#include <vector>

namespace wkup::voice {

// Places one call as zfax.conf in the program's own directory (the
// directory of program, as started) says. Returns the exit status;
// failures end here with one line on standard error.
int ZfaxMain(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace wkup::voice
