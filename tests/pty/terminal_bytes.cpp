#include "tests/pty/terminal_bytes.h"

#include <cstdio>
#include <cstdlib>

namespace wkup::pty {

namespace {

constexpr char kEsc = '\x1b';

// Length of the escape sequence at bytes[0] (an ESC), or 0 when it is cut.
std::size_t SequenceLength(std::string_view bytes) {
  if (bytes.size() < 2) return 0;
  char kind = bytes[1];
  if (kind == '[') {
    for (std::size_t i = 2; i < bytes.size(); ++i)
      if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i + 1;
    return 0;
  }
  if (kind == ']') {
    if (bytes.size() > 2 && bytes[2] == 'P') return bytes.size() >= 10 ? 10 : 0;  // Linux palette
    if (bytes.size() > 2 && bytes[2] == 'R') return 3;                            // Linux palette reset
    for (std::size_t i = 2; i < bytes.size(); ++i) {
      if (bytes[i] == '\x07') return i + 1;
      if (bytes[i] == kEsc && i + 1 < bytes.size() && bytes[i + 1] == '\\') return i + 2;
    }
    return 0;
  }
  if (kind == '(' || kind == ')' || kind == '#' || kind == ' ') return bytes.size() >= 3 ? 3 : 0;
  return 2;
}

int Hex(std::string_view text) { return static_cast<int>(std::strtol(std::string(text).c_str(), nullptr, 16)); }

bool ParseSet(std::string_view sequence, PaletteSet& set) {
  if (sequence.substr(0, 3) == "\x1b]P" && sequence.size() == 10) {
    set.slot = Hex(sequence.substr(3, 1));
    for (int i = 0; i < 3; ++i) set.rgb[i] = Hex(sequence.substr(4 + 2 * i, 2));
    return true;
  }
  if (sequence.substr(0, 4) != "\x1b]4;") return false;
  std::size_t semicolon = sequence.find(';', 4);
  std::size_t rgb = sequence.find("rgb:", 4);
  if (semicolon == std::string_view::npos || rgb == std::string_view::npos) return false;
  set.slot = std::atoi(std::string(sequence.substr(4, semicolon - 4)).c_str());
  for (int i = 0; i < 3; ++i) set.rgb[i] = Hex(sequence.substr(rgb + 4 + 3 * i, 2));
  return true;
}

}  // namespace

std::vector<PaletteSet> PaletteSets(std::string_view bytes) {
  std::vector<PaletteSet> sets;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != kEsc) continue;
    std::size_t length = SequenceLength(bytes.substr(i));
    if (length == 0) break;
    PaletteSet set;
    if (ParseSet(bytes.substr(i, length), set)) {
      set.offset = i;
      set.length = length;
      sets.push_back(set);
    }
    i += length - 1;
  }
  return sets;
}

std::size_t CursorPositionAt(std::string_view bytes, std::size_t offset) {
  if (offset >= bytes.size() || bytes[offset] != kEsc) return 0;
  std::size_t length = SequenceLength(bytes.substr(offset));
  if (length < 3 || bytes[offset + 1] != '[' || bytes[offset + length - 1] != 'H') return 0;
  return length;
}

std::vector<std::size_t> PaletteStepBytes(std::string_view bytes) {
  std::vector<std::size_t> steps;
  std::size_t step = 0;
  for (const PaletteSet& set : PaletteSets(bytes)) {
    step += set.length;
    if (set.slot != 15) continue;
    steps.push_back(step + CursorPositionAt(bytes, set.offset + set.length));
    step = 0;
  }
  return steps;
}

std::string StrayControlBytes(std::string_view bytes) {
  std::string stray;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == kEsc) {
      std::size_t length = SequenceLength(bytes.substr(i));
      if (length == 0) return stray + bytes[i];
      i += length - 1;
      continue;
    }
    bool allowed = c == '\r' || c == '\n' || c == '\b' || c == '\t' || c == 0x0E || c == 0x0F;
    if ((c < 0x20 || c == 0x7F) && !allowed) stray += static_cast<char>(c);
  }
  return stray;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace wkup::pty
