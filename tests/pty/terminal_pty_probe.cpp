#include "tests/pty/terminal_pty_probe.h"

#include <gtest/gtest.h>

#include <fstream>

#include "console/console.h"
#include "console/terminal_colors.h"
#include "tests/pty/terminal_bytes.h"

namespace wkup::pty {
namespace {

int Expand(int component) { return (component << 2) | (component >> 4); }

}  // namespace

std::unique_ptr<Session> StartProbe(const std::string& term, std::vector<std::string> args, int rows, int columns,
                                    std::vector<std::string> env, bool answersPalette) {
  Options options;
  options.argv = {WKUP_TERMINAL_PROBE};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.term = term;
  options.rows = rows;
  options.columns = columns;
  options.env = env;
  options.answersPalette = answersPalette && term != "tmux-256color";
  auto session = std::make_unique<Session>(options);
  std::string ready = args[0] == "keys" ? "KEYS READY" : "CELLS READY";
  EXPECT_TRUE(session->WaitForText(ready))
      << session->ScreenText() << Printable(session->Output().substr(0, 3000));
  session->Settle(milliseconds(100));
  return session;
}

std::array<int, 3> ScaledVga(int pc, int level) {
  Rgb6 c = TextColorsOf(DefaultVgaPalette())[pc];
  return {Expand(c.r * level / 128), Expand(c.g * level / 128), Expand(c.b * level / 128)};
}

std::vector<int> LoggedKeys(const std::string& path) {
  std::ifstream in(path);
  std::vector<int> codes;
  int code;
  while (in >> code) codes.push_back(code);
  return codes;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string Tail(const Session& s) { return s.Output().substr(s.Output().rfind("READY")); }

void ExpectTerminalGivenBack(const Session& s) {
  std::string tail = Tail(s);
  EXPECT_NE(tail.find(kXtermRmcup), std::string::npos);
  EXPECT_NE(tail.find(kCnorm), std::string::npos);
  EXPECT_NE(tail.find(kXtermOc), std::string::npos);
  EXPECT_NE(tail.find("\x1b[?1l"), std::string::npos);  // keypad transmit off
  EXPECT_FALSE(s.AltScreen());
  EXPECT_TRUE(s.GetCursor().visible);
}

}  // namespace wkup::pty
