#include "console/terminal_colors.h"

#include <cstdio>
#include <cstdlib>

#include "console/console.h"

namespace wkup {

namespace {

constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};

int Expand(uint8_t component) { return (component << 2) | (component >> 4); }

int SquaredDistance(int r1, int g1, int b1, int r2, int g2, int b2) {
  return (r1 - r2) * (r1 - r2) + (g1 - g2) * (g1 - g2) + (b1 - b2) * (b1 - b2);
}

int NearestCubeLevel(int value) {
  int best = 0;
  for (int i = 1; i < 6; ++i)
    if (std::abs(kCubeLevels[i] - value) < std::abs(kCubeLevels[best] - value)) best = i;
  return best;
}

// Brightness of a PC colour as the VGA shows it by default.
int LumaOf(int pcColor) {
  static const TextColors colors = TextColorsOf(DefaultVgaPalette());
  const Rgb6& c = colors[pcColor];
  return 3 * c.r + 6 * c.g + c.b;
}

}  // namespace

TextColors TextColorsOf(const std::array<uint8_t, 768>& palette) {
  TextColors colors;
  for (int i = 0; i < 16; ++i) {
    int entry = kTextColorEntries[i];
    colors[i] = {palette[3 * entry], palette[3 * entry + 1], palette[3 * entry + 2]};
  }
  return colors;
}

int CursesColorOf(int pcColor) {
  int c = pcColor & 7;
  return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2);
}

int AnsiSlotOf(int pcColor) { return CursesColorOf(pcColor) + (pcColor & 8); }

int NearestXterm256(Rgb6 color) {
  int r = Expand(color.r), g = Expand(color.g), b = Expand(color.b);
  int ri = NearestCubeLevel(r), gi = NearestCubeLevel(g), bi = NearestCubeLevel(b);
  int best = 16 + 36 * ri + 6 * gi + bi;
  int bestDistance = SquaredDistance(r, g, b, kCubeLevels[ri], kCubeLevels[gi], kCubeLevels[bi]);
  for (int i = 0; i < 24; ++i) {
    int grey = 8 + 10 * i;
    int distance = SquaredDistance(r, g, b, grey, grey, grey);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = 232 + i;
    }
  }
  return best;
}

int DirectColorOf(Rgb6 color) {
  int packed = (Expand(color.r) << 16) | (Expand(color.g) << 8) | Expand(color.b);
  return packed < 8 ? 0x010101 : packed;
}

std::string OscColorSet(int slot, Rgb6 color) {
  char text[48];
  std::snprintf(text, sizeof text, "\x1b]4;%d;rgb:%02x/%02x/%02x\x1b\\", slot, Expand(color.r), Expand(color.g),
                Expand(color.b));
  return text;
}

int ScaleTo1000(uint8_t component) { return (Expand(component) * 1000 + 254) / 255; }

int PairOf(ColorMode mode, int fg, int bg) {
  switch (mode) {
    case ColorMode::Mono: return 0;
    case ColorMode::Eight: {
      // 64 pairs in all: 0 on 0 takes the number that pair 0 frees.
      constexpr int kHome = kHomeBackground * 8 + kHomeForeground;
      int n = bg * 8 + (fg & 7);
      return n == kHome ? 0 : n == 0 ? kHome : n;
    }
    default: return fg == kHomeForeground && bg == kHomeBackground ? 0 : 1 + bg * 16 + fg;
  }
}

int PairsNeeded(ColorMode mode) {
  switch (mode) {
    case ColorMode::Mono: return 0;
    case ColorMode::Eight: return 64;
    default: return 1 + 8 * 16;
  }
}

CellLook LookOf(ColorMode mode, uint8_t attribute) {
  int fg = attribute & 0x0F;
  int bg = (attribute >> 4) & 0x07;
  CellLook look;
  look.pair = PairOf(mode, fg, bg);
  look.blink = (attribute & 0x80) != 0;
  if (mode == ColorMode::Mono) {
    look.bold = fg >= 8;
    look.reverse = LumaOf(bg) > LumaOf(fg);
  } else if (mode == ColorMode::Eight) {
    look.bold = fg >= 8;
  }
  return look;
}

bool CursorIsBlock(int startLine, int stopLine) { return startLine <= stopLine && 2 * startLine <= stopLine; }

}  // namespace wkup
