// QINPUT and EnterField driven by arbitrary key streams.
//
// Input: byte 0 the field's first column, byte 1 its width, byte 2 the
// cursor's start column, byte 3 the length of the starting text, then that
// text, then the keys: a zero byte followed by a scan code is an extended
// key, any other byte a character key. With bit 0 of byte 2 set the keys go
// first to EnterField, then to repeated QINPUT calls.
//
// Checked after every call: the text is no longer than the field and has no
// trailing blanks; the field's cells show the text; the cursor stays on the
// row, within one column of the field; no cell outside the field changed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/failure.h"
#include "base/text.h"
#include "console/console.h"
#include "editor/qinput.h"
#include "screens/screens.h"
#include "tests/support/headless_backend.h"

namespace {

constexpr int kRow = 12;
constexpr std::size_t kMaxKeys = 4096;

struct Field {
  int16_t first;
  int16_t last;
};

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

class Harness {
 public:
  Harness() : console_(backend_) {
    wkup::SetCurrentConsole(&console_);
    for (int i = 0; i < wkup::kPageBytes; ++i) console_.MutablePage(0)[i] = static_cast<uint8_t>(i * 7 + 3);
  }
  ~Harness() { wkup::SetCurrentConsole(nullptr); }

  void Paint(const Field& field, const std::string& text) {
    wkup::SetColors(0, 7);
    wkup::MoveCursor(kRow, field.first);
    std::string shown = text.substr(0, Width(field));
    shown.resize(Width(field), ' ');
    wkup::PutText(shown, false);
    before_.assign(console_.Page(0), console_.Page(0) + wkup::kPageBytes);
  }

  void AddKeys(const uint8_t* data, std::size_t size) {
    std::size_t keys = 0;
    for (std::size_t i = 0; i < size && keys < kMaxKeys; ++i, ++keys) {
      if (data[i] != 0) {
        backend_.Key(data[i]);
      } else if (i + 1 < size) {
        backend_.Key(static_cast<int16_t>(-data[++i]));
      }
    }
  }

  void CheckScreen(const Field& field) const {
    const wkup::CursorState& cursor = console_.Cursor();
    if (cursor.row != kRow) Broken("cursor left the row");
    if (cursor.column < field.first - 1 || cursor.column > field.last + 1) Broken("cursor left the field");
    // The field's cells are one run of bytes; everything before and after it must be as painted.
    std::size_t begin = static_cast<std::size_t>(2 * ((kRow - 1) * wkup::kColumns + field.first - 1));
    std::size_t end = begin + 2 * Width(field);
    const uint8_t* page = console_.Page(0);
    if (std::memcmp(page, before_.data(), begin) != 0 ||
        std::memcmp(page + end, before_.data() + end, wkup::kPageBytes - end) != 0)
      Broken("a cell outside the field changed");
  }

  void CheckText(const Field& field, const std::string& text) const {
    if (text.size() > Width(field)) Broken("text longer than the field");
    if (!text.empty() && text.back() == ' ') Broken("trailing blank");
    if (wkup::TrimRight(console_.TextAt(kRow, field.first, static_cast<int>(Width(field)))) != text)
      Broken("the field does not show the text");
  }

  static std::size_t Width(const Field& field) { return static_cast<std::size_t>(field.last - field.first + 1); }

 private:
  wkup::HeadlessBackend backend_;
  wkup::Console console_;
  std::vector<uint8_t> before_;
};

// Repeats QINPUT as a form would, until the keys run out.
void EditUntilKeysRunOut(Harness& harness, Field field, std::string text) {
  for (;;) {
    int16_t exitFlag = 1;
    int16_t keyCode = 0;
    wkup::QINPUT(exitFlag, text, field.first, field.last, keyCode);
    if (exitFlag != 0 && exitFlag != -1) Broken("exit flag neither 0 nor -1");
    harness.CheckText(field, text);
    harness.CheckScreen(field);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  Field field;
  field.first = static_cast<int16_t>(2 + data[0] % 78);  // 2 to 79
  int width = 1 + data[1] % (79 - field.first + 1);      // last column at most 79
  field.last = static_cast<int16_t>(field.first + width - 1);
  int startColumn = field.first - 1 + data[2] % (width + 2);  // one column either side
  bool viaEnterField = (data[2] & 1) != 0;
  std::size_t textLength = std::min<std::size_t>(data[3], size - 4);
  std::string text(reinterpret_cast<const char*>(data + 4), textLength);

  Harness harness;
  harness.Paint(field, viaEnterField ? "" : text);
  harness.AddKeys(data + 4 + textLength, size - 4 - textLength);
  try {
    if (viaEnterField) {
      std::string entered = wkup::EnterField(kRow, field.first, field.last);
      harness.CheckText(field, entered);
      harness.CheckScreen(field);
      text = entered;
    } else {
      wkup::MoveCursor(kRow, startColumn);
    }
    EditUntilKeysRunOut(harness, field, text);
  } catch (const wkup::Failure& failure) {
    if (failure.kind() != wkup::FailureKind::NoInput) Broken("failure other than the end of the keys");
    harness.CheckScreen(field);
  }
  return 0;
}
