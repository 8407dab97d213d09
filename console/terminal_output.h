// What the terminal backend writes to the terminal past the terminal
// library: terminfo's string capabilities, without their padding, and
// whole runs of bytes.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// The terminal's input and output.
constexpr int kTerminalInFd = 0;
constexpr int kTerminalOutFd = 1;

// A string capability of the current terminfo entry, or nullptr where it
// has none.
const char* StringCap(const char* name);

// Appends a capability's bytes without their padding marks ($<...>);
// nothing for nullptr.
void AppendCap(std::string& out, const char* text);

// Writes all of bytes to fd, again after an interruption; stops at an
// error. Async-signal-safe: the signal handlers write with it.
void WriteAll(int fd, std::string_view bytes);

}  // namespace wkup
