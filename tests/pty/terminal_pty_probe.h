// The probe (a program on the terminal backend alone) in a pseudo-terminal,
// and what the tests of the backend check at every end.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "tests/pty/pty_session.h"

namespace wkup::pty {

constexpr const char* kCnorm = "\x1b[?12l\x1b[?25h";
constexpr const char* kXtermRmcup = "\x1b[?1049l";
constexpr const char* kXtermOc = "\x1b]104\x07";

// The probe under the terminal type term; libvterm answers colour queries
// as xterm does, except for tmux, which does not.
std::unique_ptr<Session> StartProbe(const std::string& term, std::vector<std::string> args = {"cells"},
                                    int rows = 25, int columns = 80, std::vector<std::string> env = {},
                                    bool answersPalette = true);

// The colour a PC colour shows at a fade level, as the terminal gets it.
std::array<int, 3> ScaledVga(int pc, int level);

// The key codes the probe logged to path, in order.
std::vector<int> LoggedKeys(const std::string& path);

bool EndsWith(const std::string& text, const std::string& tail);

// What is left of the output after the last thing the probe drew.
std::string Tail(const Session& s);

void ExpectTerminalGivenBack(const Session& s);

}  // namespace wkup::pty
