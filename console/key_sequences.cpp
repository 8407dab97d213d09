#include "console/key_sequences.h"

#include <algorithm>
#include <array>

#include "console/keys.h"

namespace wkup {
namespace {

constexpr int16_t kUnhandled = keys::kUnhandled;
using Sequence = KeySequences::Sequence;

// Keys that exist with modifiers, and their PC codes.
enum class Named : uint8_t {
  kUp,
  kDown,
  kLeft,
  kRight,
  kHome,
  kEnd,
  kPgUp,
  kPgDn,
  kInsert,
  kDelete,
  kF1,
  kF2,
  kF3,
  kF4,
  kF5,
  kF6,
  kF7,
  kF8,
  kF9,
  kF10,
  kF11,
  kF12,
  kBackTab,
  kCenter,
  kNone,
};
static_assert(static_cast<uint8_t>(Named::kNone) < KeySequences::kNoKey);
struct Codes {
  int16_t plain, shift, ctrl, alt;  // 0: no PC code
};
constexpr Codes FunctionCodes(int n) { return {keys::F(n), keys::ShiftF(n), keys::CtrlF(n), keys::AltF(n)}; }
constexpr std::array<Codes, static_cast<std::size_t>(Named::kNone)> kNamedCodes = {{
    {keys::kUp, keys::kUp, keys::kCtrlUp, keys::kAltUp},
    {keys::kDown, keys::kDown, keys::kCtrlDown, keys::kAltDown},
    {keys::kLeft, keys::kLeft, keys::kCtrlLeft, keys::kAltLeft},
    {keys::kRight, keys::kRight, keys::kCtrlRight, keys::kAltRight},
    {keys::kHome, keys::kHome, keys::kCtrlHome, keys::kAltHome},
    {keys::kEnd, keys::kEnd, keys::kCtrlEnd, keys::kAltEnd},
    {keys::kPgUp, keys::kPgUp, keys::kCtrlPgUp, keys::kAltPgUp},
    {keys::kPgDn, keys::kPgDn, keys::kCtrlPgDn, keys::kAltPgDn},
    {keys::kInsert, keys::kInsert, keys::kCtrlInsert, keys::kAltInsert},
    {keys::kDelete, keys::kDelete, keys::kCtrlDelete, keys::kAltDelete},
    FunctionCodes(1),
    FunctionCodes(2),
    FunctionCodes(3),
    FunctionCodes(4),
    FunctionCodes(5),
    FunctionCodes(6),
    FunctionCodes(7),
    FunctionCodes(8),
    FunctionCodes(9),
    FunctionCodes(10),
    FunctionCodes(11),
    FunctionCodes(12),
    {keys::kShiftTab, keys::kShiftTab, 0, 0},
    {0, 0, 0, 0},
}};

// Modifier bits as xterm numbers them (its parameter is 1 + the bits).
constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;
constexpr unsigned kLastModifierParameter = 16;

int16_t NamedCode(Named key, unsigned mods) {
  if (key == Named::kNone || (mods & kMeta) || ((mods & kAlt) && (mods & kCtrl))) return kUnhandled;
  const Codes& c = kNamedCodes[static_cast<std::size_t>(key)];
  const int16_t code = (mods & kAlt) ? c.alt : (mods & kCtrl) ? c.ctrl : (mods & kShift) ? c.shift : c.plain;
  return code != 0 ? code : kUnhandled;
}

// The built-in sequences of xterm-compatible terminals, tmux, screen, rxvt
// and the Linux console, as forms and the keys that fill them in. In a
// form '#' stands for the key's own part (a final letter or a number) and
// '_' for the xterm modifier parameter, 1 to 16 (1 + Shift 1, Alt 2,
// Ctrl 4, Meta 8); a form can add modifiers of its own.
enum class Group : uint8_t { kLetter, kNumber, kRxvtArrow, kLinuxFunction, kKeypad, kAltCharacter };

struct Form {
  std::string_view pattern;
  Group group;
  unsigned mods;
};
constexpr Form kForms[] = {
    {"\x1b[#", Group::kLetter, 0},     // CSI A: cursor keys, Home, End, Shift+Tab
    {"\x1b[1;_#", Group::kLetter, 0},  // CSI 1;5A: with modifiers
    {"\x1bO#", Group::kLetter, 0},     // SS3 A, SS3 P: application cursor keys, F1-F4
    {"\x1bO_#", Group::kLetter, 0},    // SS3 2P: older xterm
    {"\x1bO1;_#", Group::kLetter, 0},
    {"\x1b[#~", Group::kNumber, 0},       // CSI 3~: VT220 editing and function keys
    {"\x1b[#;_~", Group::kNumber, 0},     // CSI 3;5~: with modifiers
    {"\x1b[#$", Group::kNumber, kShift},  // rxvt: CSI 3$, CSI 3^, CSI 3@
    {"\x1b[#^", Group::kNumber, kCtrl},
    {"\x1b[#@", Group::kNumber, kCtrl | kShift},
    {"\x1b[#", Group::kRxvtArrow, kShift},  // rxvt: CSI a is Shift+Up
    {"\x1bO#", Group::kRxvtArrow, kCtrl},   // rxvt: SS3 a is Ctrl+Up
    {"\x1b[[#", Group::kLinuxFunction, 0},  // Linux console: CSI [ A is F1
    {"\x1bO#", Group::kKeypad, 0},          // application keypad: SS3 p is 0
    {"\x1b#", Group::kAltCharacter, 0},     // ESC a is Alt+A
};

// A key of a group: its part of the form, and either the named key with
// the modifiers it has itself or a KeyCode of its own.
struct GroupKey {
  Group group;
  std::string_view part;
  Named key;
  unsigned mods = 0;
  int16_t code = 0;
};
constexpr GroupKey kGroupKeys[] = {
    {Group::kLetter, "A", Named::kUp},
    {Group::kLetter, "B", Named::kDown},
    {Group::kLetter, "C", Named::kRight},
    {Group::kLetter, "D", Named::kLeft},
    {Group::kLetter, "H", Named::kHome},
    {Group::kLetter, "F", Named::kEnd},
    {Group::kLetter, "E", Named::kCenter},  // keypad 5
    {Group::kLetter, "G", Named::kCenter},
    {Group::kLetter, "P", Named::kF1},
    {Group::kLetter, "Q", Named::kF2},
    {Group::kLetter, "R", Named::kF3},
    {Group::kLetter, "S", Named::kF4},
    {Group::kLetter, "Z", Named::kBackTab},
    {Group::kNumber, "1", Named::kHome},
    {Group::kNumber, "7", Named::kHome},
    {Group::kNumber, "2", Named::kInsert},
    {Group::kNumber, "3", Named::kDelete},
    {Group::kNumber, "4", Named::kEnd},
    {Group::kNumber, "8", Named::kEnd},
    {Group::kNumber, "5", Named::kPgUp},
    {Group::kNumber, "6", Named::kPgDn},
    {Group::kNumber, "11", Named::kF1},
    {Group::kNumber, "12", Named::kF2},
    {Group::kNumber, "13", Named::kF3},
    {Group::kNumber, "14", Named::kF4},
    {Group::kNumber, "15", Named::kF5},
    {Group::kNumber, "17", Named::kF6},
    {Group::kNumber, "18", Named::kF7},
    {Group::kNumber, "19", Named::kF8},
    {Group::kNumber, "20", Named::kF9},
    {Group::kNumber, "21", Named::kF10},
    {Group::kNumber, "23", Named::kF11},
    {Group::kNumber, "24", Named::kF12},
    // F13 to F20: the shifted F1 to F8 of the Linux console and VT220 terminals.
    {Group::kNumber, "25", Named::kF1, kShift},
    {Group::kNumber, "26", Named::kF2, kShift},
    {Group::kNumber, "28", Named::kF3, kShift},
    {Group::kNumber, "29", Named::kF4, kShift},
    {Group::kNumber, "31", Named::kF5, kShift},
    {Group::kNumber, "32", Named::kF6, kShift},
    {Group::kNumber, "33", Named::kF7, kShift},
    {Group::kNumber, "34", Named::kF8, kShift},
    {Group::kRxvtArrow, "a", Named::kUp},
    {Group::kRxvtArrow, "b", Named::kDown},
    {Group::kRxvtArrow, "c", Named::kRight},
    {Group::kRxvtArrow, "d", Named::kLeft},
    {Group::kLinuxFunction, "A", Named::kF1},
    {Group::kLinuxFunction, "B", Named::kF2},
    {Group::kLinuxFunction, "C", Named::kF3},
    {Group::kLinuxFunction, "D", Named::kF4},
    {Group::kLinuxFunction, "E", Named::kF5},
    {Group::kKeypad, "j", Named::kNone, 0, '*'},
    {Group::kKeypad, "k", Named::kNone, 0, '+'},
    {Group::kKeypad, "l", Named::kNone, 0, ','},
    {Group::kKeypad, "m", Named::kNone, 0, '-'},
    {Group::kKeypad, "n", Named::kNone, 0, '.'},
    {Group::kKeypad, "o", Named::kNone, 0, '/'},
    {Group::kKeypad, "p", Named::kNone, 0, '0'},
    {Group::kKeypad, "q", Named::kNone, 0, '1'},
    {Group::kKeypad, "r", Named::kNone, 0, '2'},
    {Group::kKeypad, "s", Named::kNone, 0, '3'},
    {Group::kKeypad, "t", Named::kNone, 0, '4'},
    {Group::kKeypad, "u", Named::kNone, 0, '5'},
    {Group::kKeypad, "v", Named::kNone, 0, '6'},
    {Group::kKeypad, "w", Named::kNone, 0, '7'},
    {Group::kKeypad, "x", Named::kNone, 0, '8'},
    {Group::kKeypad, "y", Named::kNone, 0, '9'},
    {Group::kKeypad, "X", Named::kNone, 0, '='},
    {Group::kKeypad, "M", Named::kNone, 0, keys::kEnter},
    {Group::kKeypad, "I", Named::kNone, 0, keys::kTab},
    {Group::kKeypad, " ", Named::kNone, 0, ' '},
};

// Alt with a letter, a digit, '-' or '=' as on a PC keyboard; a capital
// is the same key.
constexpr std::string_view kAltCharacters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-=";

int16_t AltCharacter(char c) {
  if (c >= '0' && c <= '9') return keys::AltDigit(c);
  if (c == '-') return keys::kAltMinus;
  if (c == '=') return keys::kAltEquals;
  return keys::Alt(c);
}

// The pattern with its first placeholder, where it has one, replaced by by.
std::string Replace(std::string_view pattern, char placeholder, std::string_view by) {
  std::size_t at = pattern.find(placeholder);
  if (at == std::string_view::npos) return std::string(pattern);
  std::string out(pattern.substr(0, at));
  out.append(by).append(pattern.substr(at + 1));
  return out;
}

void AddSequence(std::vector<Sequence>& table, std::string bytes, const GroupKey& k, unsigned mods) {
  Sequence s;
  s.bytes = std::move(bytes);
  if (k.code != 0) {
    s.code = mods == 0 ? k.code : kUnhandled;
  } else {
    s.code = NamedCode(k.key, mods);
    s.key = static_cast<uint8_t>(k.key);
    s.mods = static_cast<uint8_t>(mods);
  }
  table.push_back(std::move(s));
}

// Every form filled in with every key of its group and every modifier.
std::vector<Sequence> ExpandForms() {
  std::vector<GroupKey> groupKeys(std::begin(kGroupKeys), std::end(kGroupKeys));
  std::vector<std::string> altParts;
  for (char c : kAltCharacters) altParts.emplace_back(1, c);
  for (const std::string& part : altParts)
    groupKeys.push_back({Group::kAltCharacter, part, Named::kNone, 0, AltCharacter(part[0])});
  std::vector<Sequence> table;
  for (const Form& form : kForms) {
    for (const GroupKey& k : groupKeys) {
      if (k.group != form.group) continue;
      const std::string filled = Replace(form.pattern, '#', k.part);
      if (filled.find('_') == std::string::npos) {
        AddSequence(table, filled, k, form.mods | k.mods);
        continue;
      }
      for (unsigned parameter = 1; parameter <= kLastModifierParameter; ++parameter)
        AddSequence(table, Replace(filled, '_', std::to_string(parameter)), k,
                    form.mods | k.mods | (parameter - 1));
    }
  }
  return table;
}

}  // namespace

const KeySequences& BuiltInSequences() {
  static const KeySequences table(ExpandForms());
  return table;
}

int16_t WithAlt(const Sequence& s) {
  if (s.key == KeySequences::kNoKey) return kUnhandled;
  return NamedCode(static_cast<Named>(s.key), s.mods | kAlt);
}

KeySequences::KeySequences(std::vector<Sequence> sequences) : sorted_(std::move(sequences)) {
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [](const Sequence& a, const Sequence& b) { return a.bytes < b.bytes; });
  sorted_.erase(std::unique(sorted_.begin(), sorted_.end(),
                            [](const Sequence& a, const Sequence& b) { return a.bytes == b.bytes; }),
                sorted_.end());
  for (const Sequence& s : sorted_) {
    if (firstBytes_.find(s.bytes[0]) == std::string::npos) firstBytes_ += s.bytes[0];
    longest_ = std::max(longest_, s.bytes.size());
  }
}

const KeySequences::Sequence* KeySequences::Match(std::string_view bytes, bool& longer) const {
  if (bytes.empty() || firstBytes_.find(bytes[0]) == std::string::npos) return nullptr;
  auto after = std::upper_bound(sorted_.begin(), sorted_.end(), bytes,
                                [](std::string_view b, const Sequence& s) { return b < s.bytes; });
  if (after != sorted_.end() && after->bytes.starts_with(bytes)) longer = true;
  for (std::size_t length = std::min(bytes.size(), longest_); length > 0; --length) {
    const std::string_view head = bytes.substr(0, length);
    auto at = std::lower_bound(sorted_.begin(), sorted_.end(), head,
                               [](const Sequence& s, std::string_view b) { return s.bytes < b; });
    if (at != sorted_.end() && at->bytes == head) return &*at;
  }
  return nullptr;
}

}  // namespace wkup
