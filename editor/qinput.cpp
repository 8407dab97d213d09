// The field editor. One call is one stretch of editing: it starts from the
// text given and the cursor's column, in overwrite mode, and returns on
// Enter, Esc, Tab, Up, Down, a function key, any key it does not handle, or
// when the cursor leaves the field. The caller repeats it until Enter or Esc.
#include "editor/qinput.h"

#include <algorithm>
#include <optional>
#include <string>

#include "base/failure.h"
#include "base/text.h"
#include "console/console.h"
#include "console/keys.h"

namespace wkup {

namespace {

constexpr int kStartCursorLine = 13;
constexpr int kToneFrequency = 700;
constexpr double kToneTicks = 0.2;

// What a key does to the call.
enum class Outcome { Continue, End, EndAndExit };

class FieldEditor {
 public:
  FieldEditor(const std::string& text, int16_t firstColumn, int16_t lastColumn)
      : first_(firstColumn), width_(lastColumn - firstColumn + 1) {
    cursorBase_ = IsMonochromeDisplay() ? 12 : 10;
    SetCursorShape(std::nullopt, kStartCursorLine, kStartCursorLine);
    buffer_ = text.substr(0, static_cast<std::size_t>(width_));
    buffer_.resize(static_cast<std::size_t>(width_), ' ');
    position_ = std::clamp(CursorColumn() - first_ + 1, 1, width_);
  }

  bool InField() const { return position_ >= 1 && position_ <= width_; }
  bool PastLast() const { return position_ == width_ + 1; }
  std::string Text() const { return TrimRight(buffer_); }

  void ShowCursorAtPosition() {
    MoveCursor(std::nullopt, Column());
    SetCursorShape(1);
  }

  Outcome Act(int16_t keyCode) {
    if (keyCode >= 32 && keyCode <= 254) {
      Type(static_cast<char>(keyCode));
      return Outcome::Continue;
    }
    switch (keyCode) {
      case keys::kBackspace: Backspace(); return Outcome::Continue;
      case keys::kShiftTab: return Outcome::Continue;
      case keys::kHome: position_ = 1; return Outcome::Continue;
      case keys::kLeft: --position_; return Outcome::Continue;
      case keys::kRight: ++position_; return Outcome::Continue;
      case keys::kEnd: End(); return Outcome::Continue;
      case keys::kInsert: SwitchInsertMode(); return Outcome::Continue;
      case keys::kDelete: Delete(); return Outcome::Continue;
      case keys::kEnter: return Outcome::End;
      default: return IsLeavingKey(keyCode) ? Outcome::EndAndExit : Outcome::End;
    }
  }

 private:
  // Tab, Esc, Up, Down, F1 to F12 and Shift+F1 to Shift+F12.
  static bool IsLeavingKey(int16_t keyCode) {
    if (keyCode == keys::kTab || keyCode == keys::kEsc || keyCode == keys::kUp || keyCode == keys::kDown)
      return true;
    return (keyCode <= keys::F(1) && keyCode >= keys::F(10)) ||
           (keyCode <= keys::ShiftF(1) && keyCode >= keys::ShiftF(10)) ||
           (keyCode <= keys::F(11) && keyCode >= keys::ShiftF(12));
  }

  int Column() const { return first_ + position_ - 1; }
  std::size_t Index() const { return static_cast<std::size_t>(position_ - 1); }

  // Writes the buffer from the position to the field's end, cursor hidden.
  void RedrawFromPosition() {
    SetCursorShape(0);
    PutText(std::string_view(buffer_).substr(Index()), false);
  }

  void Type(char c) {
    SetCursorShape(0);
    if (insertMode_) {
      buffer_.insert(Index(), 1, c);
      buffer_.pop_back();
      PutText(std::string_view(buffer_).substr(Index()), false);
    } else {
      buffer_[Index()] = c;
      PutText(std::string_view(&c, 1), false);
    }
    ++position_;
  }

  void Delete() {
    buffer_.erase(Index(), 1);
    buffer_.push_back(' ');
    RedrawFromPosition();
  }

  // The first Backspace of a call deletes under the cursor; later ones move
  // left first. A later one at position 1 leaves the field.
  void Backspace() {
    if (backspaceSeen_) --position_;
    MoveCursor(std::nullopt, Column());
    SetCursorShape(0);
    backspaceSeen_ = true;
    if (position_ >= 1) Delete();
  }

  void End() {
    std::size_t last = buffer_.find_last_not_of(' ');
    int index = last == std::string::npos ? 0 : static_cast<int>(last) + 1;
    position_ = std::min(index + 1, width_);
  }

  void SwitchInsertMode() {
    insertMode_ = !insertMode_;
    if (insertMode_)
      SetCursorShape(std::nullopt, cursorBase_ / 2, cursorBase_);
    else
      SetCursorShape(std::nullopt, cursorBase_ - 1, cursorBase_);
  }

  int first_;
  int width_;
  int cursorBase_;
  std::string buffer_;
  int position_;
  bool insertMode_ = false;
  bool backspaceSeen_ = false;
};

}  // namespace

void QINPUT(int16_t& exitFlag, std::string& text, int16_t& firstColumn, int16_t& lastColumn, int16_t& keyCode) {
  if (lastColumn < firstColumn)
    Fail(FailureKind::InvalidArgument, "field editor: no field from column " + std::to_string(firstColumn) +
                                           " to column " + std::to_string(lastColumn));
  exitFlag = 0;
  FieldEditor editor(text, firstColumn, lastColumn);
  while (editor.InField()) {
    editor.ShowCursorAtPosition();
    keyCode = KeyCodeOf(WaitForKey());
    Outcome outcome = editor.Act(keyCode);
    if (outcome == Outcome::EndAndExit) exitFlag = -1;
    if (outcome != Outcome::Continue) break;
  }
  if (editor.PastLast()) {
    ShowScreenNow();  // the character that filled the box, then the bell
    Tone(kToneFrequency, kToneTicks);
  }
  text = editor.Text();
}

}  // namespace wkup
