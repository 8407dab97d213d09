// A small program on the terminal backend for pseudo-terminal tests.
//
//   terminal_probe keys LOG   shows "KEYS READY" and writes the KeyCode of
//                             every key to LOG, one a line, until Ctrl+C.
//   terminal_probe cells      shows a colour chart, a text holding control
//                             bytes and box characters, and "CELLS READY";
//                             then acts on keys:
//     b / u   block / underline cursor shape      h / s   hide / show cursor
//     p       next palette level (0, 64, 127, 128) written through the
//             palette ports as a fade step writes it
//     t       Tone                                f       fail (exit 1)
//     F       one fade out and in through FadePalette
//     q       quit (exit 0)
#include <cstdio>
#include <memory>
#include <string>

#include "base/failure.h"
#include "console/console.h"
#include "console/palette.h"
#include "console/terminal_backend.h"

namespace wkup {
namespace {

std::string WaitForKey(Console& console) {
  for (;;) {
    std::string key = console.PollKey();
    if (!key.empty()) return key;
  }
}

int LogKeys(Console& console, const char* logPath) {
  std::FILE* log = std::fopen(logPath, "w");
  if (log == nullptr) return 2;
  console.MoveCursor(1, 1);
  console.PutText("KEYS READY", false);
  for (;;) {
    int16_t code = KeyCodeOf(WaitForKey(console));
    std::fprintf(log, "%d\n", code);
    std::fflush(log);
    if (code == 3) break;
  }
  std::fclose(log);
  return 0;
}

void DrawChart(Console& console) {
  for (int bg = 0; bg < 8; ++bg)
    for (int fg = 0; fg < 16; ++fg) {
      console.SetColors(fg, bg);
      console.MoveCursor(3 + bg, 1 + 2 * fg);
      console.PutText(std::string(1, static_cast<char>('A' + fg)), false);
    }
  // A record-like text holding ESC, BEL and the other bytes below 32.
  std::string record = "NAME\x1b[2J\x07";
  for (int c = 0; c < 32; ++c) record += static_cast<char>(c);
  record +=
      "\x7f\xff"
      "END";
  console.SetColors(14, 1);
  console.MoveCursor(12, 1);
  console.PutText(record, false);
  std::string boxes;
  for (int c = 176; c < 224; ++c) boxes += static_cast<char>(c);
  console.MoveCursor(13, 1);
  console.PutText(boxes, false);
  console.SetColors(30, 1);  // blinking yellow on blue
  console.MoveCursor(14, 1);
  console.PutText("BLINK", false);
  for (int row = 22; row <= 25; ++row) {
    console.MoveCursor(row, 1);
    console.PutText("ROW " + std::to_string(row), false);
  }
  console.SetColors(7, 0);
  console.MoveCursor(1, 1);
  console.PutText("CELLS READY", false);
  console.MoveCursor(20, 10);
  console.SetCursorShape(1, 13, 13);
}

void WritePaletteLevel(Console& console, int level) {
  std::array<uint8_t, 768> vga = DefaultVgaPalette();
  console.SetPaletteWriteIndex(0);
  for (uint8_t component : vga) console.WritePaletteData(static_cast<uint8_t>(component * level / 128));
}

void FadeOutAndIn() {
  SavePalette();
  for (int level = 128; level >= 0; level -= 2) FadePalette(static_cast<uint16_t>(level), 0, 256);
  for (int level = 1; level <= 127; level += 2) FadePalette(static_cast<uint16_t>(level), 0, 256);
}

int ShowCells(Console& console) {
  static const int kLevels[] = {0, 64, 127, 128};
  int nextLevel = 0;
  DrawChart(console);
  for (;;) {
    std::string key = WaitForKey(console);
    switch (key[0]) {
      case 'b': console.SetCursorShape(std::nullopt, 5, 10); break;
      case 'u': console.SetCursorShape(std::nullopt, 13, 13); break;
      case 'h': console.SetCursorShape(0); break;
      case 's': console.SetCursorShape(1); break;
      case 'p': WritePaletteLevel(console, kLevels[nextLevel++ % 4]); break;
      case 't': console.Tone(700, 0.2); break;
      case 'F': FadeOutAndIn(); break;
      case 'f': Fail(FailureKind::Io, "probe failure");
      case 'q': return 0;
      default: break;
    }
  }
}

int Run(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  std::unique_ptr<ConsoleBackend> backend = MakeTerminalBackend();
  if (!backend) return 3;
  Console console(*backend);
  SetCurrentConsole(&console);
  int code = 0;
  try {
    if (mode == "keys" && argc > 2)
      code = LogKeys(console, argv[2]);
    else
      code = ShowCells(console);
  } catch (const Failure& failure) {
    code = 1;
  }
  SetCurrentConsole(nullptr);
  return code;
}

}  // namespace
}  // namespace wkup

int main(int argc, char** argv) { return wkup::Run(argc, argv); }
