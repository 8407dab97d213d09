// The PC colour text-mode model: two pages of display memory, cursor,
// current colours, type-ahead buffer, clock, speaker and palette. It draws
// through a ConsoleBackend, which also brings keys and tells the time.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace wkup {

constexpr int kRows = 25;
constexpr int kColumns = 80;
constexpr int kPageBytes = 4096;
constexpr int kScreenBytes = kRows * kColumns * 2;  // 4000
constexpr uint16_t kTextSegment = 0xB800;
constexpr int64_t kNoDeadline = -1;
constexpr double kTicksPerSecond = 18.2;
constexpr int kFramesPerSecond = 70;

class Console;

// What a backend's wait is for: a key and nothing else, or the clock.
enum class WaitFor { Key, Clock };

// Where the model is shown and where keys and time come from.
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;
  // Monotonic time in nanoseconds.
  virtual int64_t Now() = 0;
  // Shows the model, then waits until a key has been pushed into the console
  // (Console::PushKey) or until the deadline (a Now() value, or kNoDeadline).
  // When the program waits for a WaitFor::Key, a backend that can never
  // bring one fails with FailureKind::NoInput.
  virtual void Wait(Console& console, int64_t deadline, WaitFor what) = 0;
  // Takes keys that have already arrived, without waiting.
  virtual void Drain(Console& console) { (void)console; }
  // Shows the model now, before the program waits for something other than
  // a key or the clock (a lock held by another process).
  virtual void Show(Console& console) { (void)console; }
  virtual void Tone(int frequency, double ticks) = 0;
  virtual bool Monochrome() = 0;
  // Gives the terminal to the user for a command that writes to it: its
  // normal modes and screen, where the command's output stays readable
  // after the program has ended. TakeBack ends that; the program's screen
  // comes back, drawn anew, with the next drawing.
  virtual void HandOver() {}
  virtual void TakeBack() {}
  // Shows the model now; its text up to the cursor stays readable on the
  // terminal after the program has ended.
  virtual void KeepOnScreen(Console& console) { (void)console; }
};

struct CursorState {
  int row = 1;
  int column = 1;
  bool visible = false;
  int startLine = 6;
  int stopLine = 7;
};

class Console {
 public:
  explicit Console(ConsoleBackend& backend);

  // Console operations.
  void SetTextMode();
  void ClearScreen();
  void MoveCursor(std::optional<int> row, std::optional<int> column = std::nullopt);
  void SetCursorShape(std::optional<int> visible, std::optional<int> startLine = std::nullopt,
                      std::optional<int> stopLine = std::nullopt);
  void SetColors(int foreground, int background);
  void PutText(std::string_view text, bool lineBreak);
  void PutNumber(int16_t n);
  int CursorColumn() const { return cursor_.column; }
  bool IsMonochromeDisplay();
  std::string PollKey();
  void Pause(int seconds);
  void Tone(int frequency, double duration);
  void LoadScreenImage(const std::string& file);
  void SaveScreenPage();
  void RestoreScreenPage();

  // Palette hardware: index ports, data port, block read, retrace.
  void SetPaletteReadIndex(uint8_t index) { paletteReadIndex_ = index; }
  void SetPaletteWriteIndex(uint8_t index);
  void WritePaletteData(uint8_t value);
  void ReadPaletteBlock(int first, int count, uint8_t* destination) const;
  // Returns at the start of the next vertical retrace of the frame clock.
  void WaitForRetrace();

  // The model, for backends and tests.
  const uint8_t* Page(int page) const { return memory_[page].data(); }
  uint8_t* MutablePage(int page) { return memory_[page].data(); }
  uint8_t CharAt(int row, int column) const;
  uint8_t AttrAt(int row, int column) const;
  std::string TextAt(int row, int column, int length) const;
  const CursorState& Cursor() const { return cursor_; }
  uint8_t Attribute() const { return attribute_; }
  const std::array<uint8_t, 768>& Palette() const { return palette_; }
  uint8_t PaletteReadIndex() const { return paletteReadIndex_; }
  uint8_t PaletteWriteIndex() const { return paletteWriteIndex_; }
  // Bumped by every change that a backend must draw again.
  uint64_t PaletteVersion() const { return paletteVersion_; }
  std::size_t QueuedKeys() const { return keys_.size(); }

  // Input side: a backend pushes each key pressed, as PollKey returns it.
  void PushKey(std::string keyText);
  uint64_t KeyPresses() const { return keyPresses_; }
  int64_t Now() { return backend_.Now(); }
  ConsoleBackend& GetBackend() { return backend_; }

  // Hand-overs of the terminal nest: the outermost one counts.
  void HandOverTerminal();
  void TakeBackTerminal();

 private:
  // A key pressed during a pause ends it; the wait for a retrace goes on.
  enum class EarlyEnd { OnKey, Never };
  void WaitUntil(int64_t deadline, EarlyEnd earlyEnd);

  ConsoleBackend& backend_;
  std::array<std::array<uint8_t, kPageBytes>, 2> memory_{};
  CursorState cursor_;
  uint8_t attribute_ = 0x07;
  std::deque<std::string> keys_;
  uint64_t keyPresses_ = 0;
  bool lastPollEmpty_ = false;
  std::array<uint8_t, 768> palette_{};
  uint8_t paletteReadIndex_ = 0;
  uint8_t paletteWriteIndex_ = 0;
  int paletteComponent_ = 0;
  uint64_t paletteVersion_ = 0;
  int handOvers_ = 0;
};

// The 16 text colours go through these palette entries.
constexpr std::array<uint8_t, 16> kTextColorEntries = {0, 1, 2, 3, 4, 5, 20, 7, 56, 57, 58, 59, 60, 61, 62, 63};
// The palette of a VGA in its colour text mode, as it is at power-on.
std::array<uint8_t, 768> DefaultVgaPalette();

// KeyCode from PollKey's text; key text from a KeyCode.
int16_t KeyCodeOf(std::string_view keyText);
std::string KeyTextOf(int16_t keyCode);

// The program's console, reached by the operations below.
Console& CurrentConsole();
void SetCurrentConsole(Console* console);
// Shows the screen as drawn so far, when there is a console: called before
// a wait that may be long.
void ShowScreenNow();
// The screen as drawn so far stays readable on the terminal after the
// program has ended (the error trap's message).
void KeepScreenAtEnd();

// While one lives, the program's terminal is the user's (ConsoleBackend::HandOver):
// a command started meanwhile writes to it legibly, and so do error lines.
class TerminalHandedOver {
 public:
  TerminalHandedOver();
  ~TerminalHandedOver();
  TerminalHandedOver(const TerminalHandedOver&) = delete;
  TerminalHandedOver& operator=(const TerminalHandedOver&) = delete;

 private:
  Console* console_;
};

inline void SetTextMode() { CurrentConsole().SetTextMode(); }
inline void ClearScreen() { CurrentConsole().ClearScreen(); }
inline void MoveCursor(std::optional<int> row, std::optional<int> column = std::nullopt) {
  CurrentConsole().MoveCursor(row, column);
}
inline void SetCursorShape(std::optional<int> visible, std::optional<int> startLine = std::nullopt,
                           std::optional<int> stopLine = std::nullopt) {
  CurrentConsole().SetCursorShape(visible, startLine, stopLine);
}
inline void SetColors(int foreground, int background) { CurrentConsole().SetColors(foreground, background); }
inline void PutText(std::string_view text, bool lineBreak) { CurrentConsole().PutText(text, lineBreak); }
inline void PutNumber(int16_t n) { CurrentConsole().PutNumber(n); }
inline int CursorColumn() { return CurrentConsole().CursorColumn(); }
inline bool IsMonochromeDisplay() { return CurrentConsole().IsMonochromeDisplay(); }
inline std::string PollKey() { return CurrentConsole().PollKey(); }
// Polls the keyboard until a key comes; returns its key text.
std::string WaitForKey();
inline void Pause(int seconds) { CurrentConsole().Pause(seconds); }
inline void Tone(int frequency, double duration) { CurrentConsole().Tone(frequency, duration); }
inline void LoadScreenImage(const std::string& file) { CurrentConsole().LoadScreenImage(file); }
inline void SaveScreenPage() { CurrentConsole().SaveScreenPage(); }
inline void RestoreScreenPage() { CurrentConsole().RestoreScreenPage(); }

}  // namespace wkup
