#include "tests/pty/pty_session.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

namespace wkup::pty {

namespace {

using Clock = std::chrono::steady_clock;

// defaultFlag: VTERM_COLOR_DEFAULT_FG for a foreground, _BG for a background.
Color ColorOf(const VTermScreen* screen, VTermColor color, int defaultFlag) {
  Color out;
  out.isDefault = (color.type & defaultFlag) != 0;
  if (VTERM_COLOR_IS_INDEXED(&color)) out.index = color.indexed.idx;
  vterm_screen_convert_color_to_rgb(screen, &color);
  out.r = color.rgb.red;
  out.g = color.rgb.green;
  out.b = color.rgb.blue;
  return out;
}

[[noreturn]] void ExecChild(const Options& options) {
  if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
  setenv("TERM", options.term.c_str(), 1);
  setenv("LC_ALL", "C.UTF-8", 1);
  for (const std::string& entry : options.env) {
    std::size_t eq = entry.find('=');
    if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  rlimit noCore{0, 0};  // a program ended by SIGQUIT leaves no core file
  setrlimit(RLIMIT_CORE, &noCore);
  std::vector<char*> argv;
  for (const std::string& arg : options.argv) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

// The Linux console's palette sequences, ESC ] R and ESC ] P and seven hex
// digits, end without a terminator; libvterm would take what follows them
// for the rest of an OSC string. They are given a BEL. held keeps a
// sequence cut off at the end of bytes for the next call.
std::string EndLinuxPaletteSequences(std::string& held, std::string_view bytes) {
  std::string in = held + std::string(bytes);
  held.clear();
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\x1b') {
      out += in[i];
      continue;
    }
    std::string_view rest = std::string_view(in).substr(i);
    if (rest.size() < 3) {
      if (rest.size() == 1 || rest[1] == ']') {
        held = std::string(rest);
        break;
      }
      out += in[i];
      continue;
    }
    std::size_t length = rest[1] != ']' ? 0 : rest[2] == 'R' ? 3 : rest[2] == 'P' ? 10 : 0;
    if (length == 0) {
      out += in[i];
      continue;
    }
    if (rest.size() < length) {
      held = std::string(rest);
      break;
    }
    out += std::string(rest.substr(0, length)) + "\a";
    i += length - 1;
  }
  return out;
}

}  // namespace

struct Session::Emulator {
  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  Cursor cursor;
  bool altScreen = false;
  int master = -1;
  bool answersPalette = true;
  bool linuxConsole = false;
  std::string linuxHeld;            // a palette sequence of the Linux console cut off
  std::map<int, std::string> sets;  // colour slots set by OSC 4

  // OSC 4 queries ("4;N;?"), answered with libvterm's colours as xterm
  // answers them; libvterm itself ignores OSC 4.
  static int OnOsc(const char* command, size_t length, void* user) {
    auto* self = static_cast<Emulator*>(user);
    std::string text(command, length);
    if (!self->answersPalette || text.rfind("4;", 0) != 0) return 0;
    std::string answers;
    std::size_t at = 2;
    while (at < text.size()) {
      std::size_t semicolon = text.find(';', at);
      if (semicolon == std::string::npos) break;
      int slot = std::atoi(text.substr(at, semicolon - at).c_str());
      std::size_t next = text.find(';', semicolon + 1);
      std::string colour =
          text.substr(semicolon + 1, next == std::string::npos ? std::string::npos : next - semicolon - 1);
      if (colour.rfind("rgb:", 0) == 0 && slot >= 0 && slot < 256) self->sets[slot] = colour;
      if (colour == "?" && self->sets.count(slot) > 0) {
        answers += "\x1b]4;" + std::to_string(slot) + ";" + self->sets[slot] + "\x07";
      } else if (colour == "?" && slot >= 0 && slot < 256) {
        answers += self->OwnColour(slot);
      }
      if (next == std::string::npos) break;
      at = next + 1;
    }
    OnOutput(answers.data(), answers.size(), user);
    return 1;
  }

  // The answer to a query of slot before any set, as xterm words it.
  std::string OwnColour(int slot) const {
    VTermColor color;
    vterm_state_get_palette_color(vterm_obtain_state(vt), slot, &color);
    vterm_screen_convert_color_to_rgb(vterm_obtain_screen(vt), &color);
    char reply[64];
    std::snprintf(reply, sizeof reply, "\x1b]4;%d;rgb:%02x%02x/%02x%02x/%02x%02x\x07", slot, color.rgb.red,
                  color.rgb.red, color.rgb.green, color.rgb.green, color.rgb.blue, color.rgb.blue);
    return reply;
  }

  static int OnMoveCursor(VTermPos pos, VTermPos, int visible, void* user) {
    auto* self = static_cast<Emulator*>(user);
    self->cursor.row = pos.row + 1;
    self->cursor.column = pos.col + 1;
    (void)visible;
    return 1;
  }

  static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* self = static_cast<Emulator*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: self->cursor.visible = value->boolean != 0; break;
      case VTERM_PROP_CURSORSHAPE: self->cursor.shape = value->number; break;
      case VTERM_PROP_CURSORBLINK: self->cursor.blink = value->boolean != 0; break;
      case VTERM_PROP_ALTSCREEN: self->altScreen = value->boolean != 0; break;
      default: break;
    }
    return 1;
  }

  // Answers the terminal's replies (device attributes, cursor reports).
  static void OnOutput(const char* bytes, size_t length, void* user) {
    auto* self = static_cast<Emulator*>(user);
    while (length > 0) {
      ssize_t n = write(self->master, bytes, length);
      if (n <= 0) return;
      bytes += n;
      length -= static_cast<size_t>(n);
    }
  }

  Emulator(int rows, int columns) {
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    vterm_output_set_callback(vt, OnOutput, this);
    screen = vterm_obtain_screen(vt);
    static VTermScreenCallbacks callbacks = {};
    callbacks.movecursor = OnMoveCursor;
    callbacks.settermprop = OnTermProp;
    vterm_screen_set_callbacks(screen, &callbacks, this);
    static VTermParserCallbacks fallbacks = {};
    fallbacks.osc = OnOsc;
    vterm_screen_set_unrecognised_fallbacks(screen, &fallbacks, this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
  }
  ~Emulator() { vterm_free(vt); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;
};

Session::Session(const Options& options)
    : emulator_(std::make_unique<Emulator>(options.rows, options.columns)),
      rows_(options.rows),
      columns_(options.columns) {
  if (options.argv.empty()) throw std::invalid_argument("no program to run");
  winsize size{};
  size.ws_row = static_cast<unsigned short>(options.rows);
  size.ws_col = static_cast<unsigned short>(options.columns);
  pid_ = forkpty(&master_, nullptr, nullptr, &size);
  if (pid_ < 0) throw std::runtime_error("forkpty failed");
  if (pid_ == 0) ExecChild(options);
  fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
  emulator_->master = master_;
  emulator_->answersPalette = options.answersPalette;
  emulator_->linuxConsole = options.term == "linux";
}

Session::~Session() {
  if (!exited_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status_, 0);
  }
  close(master_);
}

void Session::Send(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(master_, bytes.data(), bytes.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
      ReadOnce(milliseconds(10));
      continue;
    }
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void Session::Resize(int rows, int columns) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  rows_ = rows;
  columns_ = columns;
  vterm_set_size(emulator_->vt, rows, columns);
  ioctl(master_, TIOCSWINSZ, &size);  // the kernel sends SIGWINCH
}

void Session::Signal(int signo) { kill(pid_, signo); }

void Session::ReadOnce(milliseconds timeout) {
  if (eof_) {
    Reap();
    if (!exited_) usleep(static_cast<useconds_t>(std::min<long>(timeout.count(), 10) * 1000));
    return;
  }
  pollfd fd = {master_, POLLIN, 0};
  int ready = poll(&fd, 1, static_cast<int>(timeout.count()));
  if (ready > 0) {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        output_.append(buffer, static_cast<std::size_t>(n));
        std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (emulator_->linuxConsole) {
          std::string ended = EndLinuxPaletteSequences(emulator_->linuxHeld, bytes);
          vterm_input_write(emulator_->vt, ended.data(), ended.size());
        } else {
          vterm_input_write(emulator_->vt, bytes.data(), bytes.size());
        }
        continue;
      }
      if (n < 0 && errno == EAGAIN) break;
      if (n < 0 && errno == EINTR) continue;
      eof_ = true;  // EIO: every holder of the slave side has closed it
      break;
    }
    vterm_screen_flush_damage(emulator_->screen);
  }
  Reap();
}

void Session::Reap() {
  if (exited_) return;
  if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
}

bool Session::WaitUntil(const std::function<bool()>& condition, milliseconds timeout) {
  auto end = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    auto now = Clock::now();
    if (now >= end) return false;
    auto left = std::chrono::duration_cast<milliseconds>(end - now);
    ReadOnce(std::min(left, milliseconds(20)));
  }
}

bool Session::WaitForText(std::string_view utf8, milliseconds timeout) {
  return WaitUntil([&] { return ScreenContains(utf8); }, timeout);
}

bool Session::WaitForExit(milliseconds timeout) {
  // Output written just before the end is read before the status.
  return WaitUntil([&] { return exited_ && eof_; }, timeout) || exited_;
}

void Session::Settle(milliseconds quiet, milliseconds timeout) {
  auto end = Clock::now() + timeout;
  std::size_t seen = output_.size();
  auto lastChange = Clock::now();
  while (Clock::now() < end && Clock::now() - lastChange < quiet) {
    ReadOnce(milliseconds(10));
    if (output_.size() != seen) {
      seen = output_.size();
      lastChange = Clock::now();
    }
  }
}

int Session::ExitCode() const { return exited_ && WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }

int Session::TermSignal() const { return exited_ && WIFSIGNALED(status_) ? WTERMSIG(status_) : 0; }

std::string Session::OwnColours() const {
  std::string answers;
  for (int slot = 0; slot < 16; ++slot) answers += emulator_->OwnColour(slot);
  return answers;
}

Cell Session::CellAt(int row, int column) const {
  VTermScreenCell cell;
  VTermPos pos{row - 1, column - 1};
  vterm_screen_get_cell(emulator_->screen, pos, &cell);
  Cell out;
  out.ch = cell.chars[0] == 0 ? U' ' : static_cast<char32_t>(cell.chars[0]);
  out.fg = ColorOf(emulator_->screen, cell.fg, VTERM_COLOR_DEFAULT_FG);
  out.bg = ColorOf(emulator_->screen, cell.bg, VTERM_COLOR_DEFAULT_BG);
  out.bold = cell.attrs.bold != 0;
  out.blink = cell.attrs.blink != 0;
  out.reverse = cell.attrs.reverse != 0;
  return out;
}

std::string Session::RowText(int row) const {
  std::string text;
  for (int column = 1; column <= columns_; ++column) text += Utf8(CellAt(row, column).ch);
  return text;
}

std::string Session::ScreenText() const {
  std::string text;
  for (int row = 1; row <= rows_; ++row) text += RowText(row) + "\n";
  return text;
}

bool Session::ScreenContains(std::string_view utf8) const { return ScreenText().find(utf8) != std::string::npos; }

Cursor Session::GetCursor() const { return emulator_->cursor; }

bool Session::AltScreen() const { return emulator_->altScreen; }

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "wkup-pty-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string Utf8(char32_t ch) {
  std::string out;
  if (ch < 0x80) {
    out += static_cast<char>(ch);
  } else if (ch < 0x800) {
    out += static_cast<char>(0xC0 | (ch >> 6));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else if (ch < 0x10000) {
    out += static_cast<char>(0xE0 | (ch >> 12));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (ch >> 18));
    out += static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (ch & 0x3F));
  }
  return out;
}

}  // namespace wkup::pty
