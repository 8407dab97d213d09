// The name a process shows in ps: its command line and its thread name.
#pragma once

#include <string>

namespace wkup {

// Keeps where main's arguments are, so that SetProcessTitle may write over
// them. Called once, first thing in main.
void KeepArguments(int argc, char** argv);

// Sets the thread name (the first 15 bytes of title, as ps and top show
// it) and, after KeepArguments, the command line to title, cut to the
// length of the arguments main was given.
void SetProcessTitle(const std::string& title);

}  // namespace wkup
