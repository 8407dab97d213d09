#include "console/palette.h"

#include <algorithm>

#include "console/console.h"

namespace wkup {

std::array<uint8_t, 768> SavedPalette{};
std::array<uint8_t, 768> ScaledPalette{};

namespace {

constexpr int kEntries = 256;
constexpr int kFullLevel = 128;
constexpr int kEgaColors = 64;

// Entry i of the EGA-compatible table: bits 0-2 are the blue, green and red
// of two thirds, bits 3-5 the same of one third.
uint8_t EgaComponent(int i, int primaryBit) {
  int primary = (i >> primaryBit) & 1;
  int secondary = (i >> (primaryBit + 3)) & 1;
  return static_cast<uint8_t>(primary * 42 + secondary * 21);
}

// A level as the fade takes it: the low 8 bits, at most 128.
int EffectiveLevel(uint16_t level) { return std::min(level & 0xFF, kFullLevel); }

// Entries first to first + count - 1, kept within the 256 entries.
int EntriesToWrite(uint16_t first, uint16_t count) {
  return std::clamp(kEntries - static_cast<int>(first), 0, static_cast<int>(count));
}

void ScaleSavedEntries(int level, int first, int entries) {
  const uint8_t* saved = SavedPalette.data() + 3 * first;
  for (int i = 0; i < 3 * entries; ++i)
    ScaledPalette[static_cast<std::size_t>(i)] = static_cast<uint8_t>(saved[i] * level / kFullLevel);
}

void SendScaledEntries(int entries) {
  Console& console = CurrentConsole();
  for (int i = 0; i < 3 * entries; ++i) console.WritePaletteData(ScaledPalette[static_cast<std::size_t>(i)]);
}

void FadeOut() {
  for (int level = kFullLevel; level >= 0; level -= 2) FadePalette(static_cast<uint16_t>(level), 0, kEntries);
}

// Ends at 127, one below the saved colours.
void FadeIn() {
  for (int level = 1; level < kFullLevel; level += 2) FadePalette(static_cast<uint16_t>(level), 0, kEntries);
}

void ShowTitlePicture(const char* file) {
  LoadScreenImage(file);
  Pause(1);
  FadeIn();
  Pause(1);
}

}  // namespace

// A VGA sets up its colour text mode with the 64-entry EGA-compatible table
// in entries 0 to 63 and clears entries 64 to 255 to black; the text colours
// never reach those.
std::array<uint8_t, 768> DefaultVgaPalette() {
  std::array<uint8_t, 768> p{};
  for (int i = 0; i < kEgaColors; ++i) {
    p[static_cast<std::size_t>(3 * i)] = EgaComponent(i, 2);
    p[static_cast<std::size_t>(3 * i + 1)] = EgaComponent(i, 1);
    p[static_cast<std::size_t>(3 * i + 2)] = EgaComponent(i, 0);
  }
  return p;
}

void ClearPaletteBuffers() {
  SavedPalette.fill(0);
  ScaledPalette.fill(0);
}

void SavePalette() { CurrentConsole().ReadPaletteBlock(0, kEntries, SavedPalette.data()); }

void FadePalette(uint16_t level, uint16_t first, uint16_t count) {
  Console& console = CurrentConsole();
  console.SetPaletteReadIndex(static_cast<uint8_t>(first));
  console.SetPaletteWriteIndex(static_cast<uint8_t>(first));
  int b = EffectiveLevel(level);
  int entries = EntriesToWrite(first, count);
  if (entries == 0) return;
  ScaleSavedEntries(b, first, entries);
  console.WaitForRetrace();
  SendScaledEntries(entries);
}

void TitleSequence() {
  SetTextMode();
  ClearScreen();
  SavePalette();
  FadeOut();
  ShowTitlePicture("brenvale.ovl");
  FadeOut();
  ShowTitlePicture("sorquen2.ovl");
}

}  // namespace wkup
