// Runs a program in a pseudo-terminal under a libvterm terminal emulator:
// send it keys, resize it, signal it, and read back the screen it drew
// (cells with colours and attributes, cursor), the raw bytes it wrote and
// its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace wkup::pty {

using std::chrono::milliseconds;

struct Color {
  bool isDefault = false;  // the terminal's default foreground or background
  int index = -1;          // the palette index, -1 for a direct RGB colour
  uint8_t r = 0, g = 0, b = 0;
};

struct Cell {
  char32_t ch = U' ';
  Color fg, bg;
  bool bold = false;
  bool blink = false;
  bool reverse = false;
};

struct Cursor {
  static constexpr int kBlock = 1, kUnderline = 2, kBar = 3;
  int row = 1;  // 1-based
  int column = 1;
  bool visible = true;
  int shape = 1;  // 1 block, 2 underline, 3 bar
  bool blink = false;
};

struct Options {
  std::vector<std::string> argv;  // argv[0] is the path of the program
  std::vector<std::string> env;   // NAME=value, set over the inherited environment
  std::string cwd;                // empty: the current directory
  int rows = 25;
  int columns = 80;
  std::string term = "xterm-256color";
  // Whether the terminal answers OSC 4 colour queries, as xterm does;
  // tmux and konsole do not.
  bool answersPalette = true;
};

class Session {
 public:
  explicit Session(const Options& options);
  ~Session();  // a program still running is killed
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void Send(std::string_view bytes);
  void Resize(int rows, int columns);
  void Signal(int signo);

  // Reads what the program writes until condition holds or timeout passes.
  bool WaitUntil(const std::function<bool()>& condition, milliseconds timeout = milliseconds(5000));
  bool WaitForText(std::string_view utf8, milliseconds timeout = milliseconds(5000));
  bool WaitForExit(milliseconds timeout = milliseconds(5000));
  // Reads until nothing has come for quiet (or timeout has passed).
  void Settle(milliseconds quiet = milliseconds(150), milliseconds timeout = milliseconds(5000));

  bool Exited() const { return exited_; }
  // The exit code, or -1 when a signal ended the program.
  int ExitCode() const;
  // The signal that ended the program, or 0.
  int TermSignal() const;
  pid_t Pid() const { return pid_; }

  Cell CellAt(int row, int column) const;  // 1-based
  std::string RowText(int row) const;      // UTF-8, trailing blanks kept
  std::string ScreenText() const;          // every row, each ended by '\n'
  bool ScreenContains(std::string_view utf8) const;
  Cursor GetCursor() const;
  bool AltScreen() const;
  int Rows() const { return rows_; }
  int Columns() const { return columns_; }

  // The terminal's answers to queries of colour slots 0 to 15 (OSC 4) as
  // they are before any set: the sequences that set them back.
  std::string OwnColours() const;

  // Every byte the program has written to the terminal.
  const std::string& Output() const { return output_; }

 private:
  struct Emulator;
  void ReadOnce(milliseconds timeout);
  void Reap();

  std::unique_ptr<Emulator> emulator_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  bool eof_ = false;
  int status_ = 0;
  int rows_;
  int columns_;
  std::string output_;
};

// A fresh directory under the temporary directory, removed with all it
// holds at the end: a data directory or a place for a program's logs.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;
};

// UTF-8 of one character.
std::string Utf8(char32_t ch);

}  // namespace wkup::pty
