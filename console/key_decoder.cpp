#include "console/key_decoder.h"

#include <algorithm>
#include <array>
#include <optional>

#include "console/console.h"
#include "console/cp437.h"
#include "console/keys.h"

namespace wkup {
namespace {

constexpr int16_t kUnhandled = keys::kUnhandled;
static_assert(kUnhandled == -static_cast<int16_t>(kUnhandledScanCode));
constexpr char kEscByte = '\x1b';

using Step = KeyDecoder::Step;
constexpr Step kWait{};
Step Key(std::size_t length, int16_t code) { return {length, code, false}; }

// Longest escape sequence decoded, one byte below the held maximum so that
// an Alt prefix (ESC ESC ...) fits as well.
constexpr std::size_t kMaxSequence = KeyDecoder::kMaxHeld - 1;

// Keys that exist with modifiers, and their PC codes.
enum class Named : uint8_t {
  kUp, kDown, kLeft, kRight, kHome, kEnd, kPgUp, kPgDn, kInsert, kDelete,
  kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
  kBackTab, kCenter, kNone,
};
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
    FunctionCodes(1), FunctionCodes(2), FunctionCodes(3), FunctionCodes(4),
    FunctionCodes(5), FunctionCodes(6), FunctionCodes(7), FunctionCodes(8),
    FunctionCodes(9), FunctionCodes(10), FunctionCodes(11), FunctionCodes(12),
    {keys::kShiftTab, keys::kShiftTab, 0, 0},
    {0, 0, 0, 0},
}};

// Modifier bits as xterm numbers them (its parameter is 1 + the bits).
constexpr unsigned kShift = 1, kAlt = 2, kCtrl = 4, kMeta = 8;

int16_t NamedCode(Named key, unsigned mods) {
  if (key == Named::kNone || (mods & kMeta) || ((mods & kAlt) && (mods & kCtrl))) return kUnhandled;
  const Codes& c = kNamedCodes[static_cast<std::size_t>(key)];
  const int16_t code = (mods & kAlt) ? c.alt : (mods & kCtrl) ? c.ctrl : (mods & kShift) ? c.shift : c.plain;
  return code != 0 ? code : kUnhandled;
}

Named FunctionKey(int n) { return static_cast<Named>(static_cast<int>(Named::kF1) + n - 1); }

// The final letters of CSI and SS3 forms: arrows, Home, End, F1-F4 ...
Named LetterKey(char final) {
  switch (final) {
    case 'A': return Named::kUp;
    case 'B': return Named::kDown;
    case 'C': return Named::kRight;
    case 'D': return Named::kLeft;
    case 'H': return Named::kHome;
    case 'F': return Named::kEnd;
    case 'E': case 'G': return Named::kCenter;
    case 'P': return Named::kF1;
    case 'Q': return Named::kF2;
    case 'R': return Named::kF3;
    case 'S': return Named::kF4;
    case 'Z': return Named::kBackTab;
    default: return Named::kNone;
  }
}

// rxvt: lower-case arrows, shifted after CSI, with Ctrl after SS3.
Named RxvtArrow(char final) {
  return final >= 'a' && final <= 'd' ? LetterKey(static_cast<char>(final - 'a' + 'A')) : Named::kNone;
}

// The numbers of the "CSI n ~" form. 25 to 34 are F13 to F20, the shifted
// F1 to F8 of the Linux console and VT220 terminals.
struct TildeKey {
  Named key;
  unsigned mods;
};
TildeKey TildeNumberKey(unsigned n) {
  switch (n) {
    case 1: case 7: return {Named::kHome, 0};
    case 2: return {Named::kInsert, 0};
    case 3: return {Named::kDelete, 0};
    case 4: case 8: return {Named::kEnd, 0};
    case 5: return {Named::kPgUp, 0};
    case 6: return {Named::kPgDn, 0};
    case 11: case 12: case 13: case 14: case 15: return {FunctionKey(static_cast<int>(n) - 10), 0};
    case 17: case 18: case 19: case 20: case 21: return {FunctionKey(static_cast<int>(n) - 11), 0};
    case 23: case 24: return {FunctionKey(static_cast<int>(n) - 12), 0};
    case 25: case 26: return {FunctionKey(static_cast<int>(n) - 24), kShift};
    case 28: case 29: return {FunctionKey(static_cast<int>(n) - 25), kShift};
    case 31: case 32: case 33: case 34: return {FunctionKey(static_cast<int>(n) - 26), kShift};
    default: return {Named::kNone, 0};
  }
}

// Up to two numbers separated by ';' ("5", "1;2", ";3"); an empty one is 0.
struct Params {
  bool valid = true;
  int count = 0;
  unsigned number[2] = {0, 0};
};
Params ParseParams(std::string_view text) {
  Params p;
  if (text.empty()) return p;
  p.count = 1;
  for (char c : text) {
    if (c == ';') {
      if (++p.count > 2) p.valid = false;
    } else if (c >= '0' && c <= '9') {
      unsigned& n = p.number[std::min(p.count, 2) - 1];
      n = n * 10 + static_cast<unsigned>(c - '0');
      if (n > 9999) p.valid = false;
    } else {
      p.valid = false;
    }
    if (!p.valid) return p;
  }
  return p;
}

// The xterm modifier parameter: 1 + modifier bits, 1 to 16.
bool ModifierBits(unsigned parameter, unsigned& mods) {
  if (parameter == 0) parameter = 1;
  if (parameter > 16) return false;
  mods |= parameter - 1;
  return true;
}

int16_t CsiKey(std::string_view params, char final, unsigned mods) {
  const Params p = ParseParams(params);
  if (!p.valid) return kUnhandled;
  if (final == '~' || final == '$' || final == '^' || final == '@') {
    const TildeKey t = TildeNumberKey(p.number[0]);
    mods |= t.mods;
    if (final == '~') {
      if (p.count == 2 && !ModifierBits(p.number[1], mods)) return kUnhandled;
      return NamedCode(t.key, mods);
    }
    if (p.count != 1) return kUnhandled;
    mods |= final == '$' ? kShift : final == '^' ? kCtrl : kCtrl | kShift;
    return NamedCode(t.key, mods);
  }
  if (p.number[0] > 1) return kUnhandled;
  if (p.count == 2 && !ModifierBits(p.number[1], mods)) return kUnhandled;
  if (p.count == 0 && RxvtArrow(final) != Named::kNone) return NamedCode(RxvtArrow(final), mods | kShift);
  return NamedCode(LetterKey(final), mods);
}

// Application keypad keys after SS3.
int16_t KeypadKey(char final) {
  static constexpr std::string_view kFinals = "jklmnopqrstuvwxyXMI ";
  static constexpr std::string_view kKeys = "*+,-./0123456789=\r\t ";
  const auto at = kFinals.find(final);
  if (at == std::string_view::npos) return kUnhandled;
  return static_cast<int16_t>(kKeys[at]);
}

int16_t Ss3Key(std::string_view params, char final, unsigned mods) {
  const Params p = ParseParams(params);
  if (!p.valid) return kUnhandled;
  // "SS3 2 P" (older xterm) carries the modifier alone, "SS3 1;2P" after a 1.
  if (p.count == 2 && p.number[0] > 1) return kUnhandled;
  if (p.count > 0 && !ModifierBits(p.number[p.count - 1], mods)) return kUnhandled;
  if (RxvtArrow(final) != Named::kNone) return NamedCode(RxvtArrow(final), mods | kCtrl);
  if (LetterKey(final) != Named::kNone) return NamedCode(LetterKey(final), mods);
  return mods == 0 ? KeypadKey(final) : kUnhandled;
}

bool IsParameterByte(char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediateByte(char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinalByte(char c) { return c >= 0x40 && c <= 0x7E; }

// "ESC [ [ A" to "ESC [ [ E": F1 to F5 of the Linux console.
Step LinuxFunctionKey(std::string_view bytes, bool flushing, unsigned mods) {
  if (bytes.size() < 4) return flushing ? Key(bytes.size(), kUnhandled) : kWait;
  if (!IsFinalByte(bytes[3])) return Key(3, kUnhandled);
  const char f = bytes[3];
  return Key(4, f >= 'A' && f <= 'E' ? NamedCode(FunctionKey(f - 'A' + 1), mods) : kUnhandled);
}

// ESC [ parameters, intermediates, final byte. rxvt ends some with '$'.
Step ParseCsi(std::string_view bytes, bool flushing, unsigned mods) {
  if (bytes.size() > 2 && bytes[2] == '[') return LinuxFunctionKey(bytes, flushing, mods);
  std::size_t i = 2;
  std::size_t intermediates = 0;
  for (; i < bytes.size(); ++i) {
    if (i >= kMaxSequence) return {i, kUnhandled, true};
    const char c = bytes[i];
    if (c == '$') break;
    if (IsIntermediateByte(c)) {
      ++intermediates;
    } else if (!IsParameterByte(c) || intermediates > 0) {
      break;
    }
  }
  if (i == bytes.size()) return flushing ? Key(i, kUnhandled) : kWait;
  const char final = bytes[i];
  if (!IsFinalByte(final) && final != '$') return Key(i, kUnhandled);
  if (intermediates > 0) return Key(i + 1, kUnhandled);
  return Key(i + 1, CsiKey(bytes.substr(2, i - 2), final, mods));
}

// ESC O, an optional modifier, a final byte.
Step ParseSs3(std::string_view bytes, bool flushing, unsigned mods) {
  std::size_t i = 2;
  while (i < bytes.size() && IsParameterByte(bytes[i])) {
    if (++i >= kMaxSequence) return {i, kUnhandled, true};
  }
  if (i == bytes.size()) {
    if (!flushing) return kWait;
    return Key(i, i == 2 && mods == 0 ? keys::Alt('O') : kUnhandled);
  }
  const char final = bytes[i];
  if (final >= 0x20 && final <= 0x7E) return Key(i + 1, Ss3Key(bytes.substr(2, i - 2), final, mods));
  if (i == 2 && mods == 0) return Key(2, keys::Alt('O'));
  return Key(i, kUnhandled);
}

// Alt with a digit, '-' or '=' as on a PC keyboard.
int16_t AltCharacter(char c) {
  if (c >= 'a' && c <= 'z') return keys::Alt(c);
  if (c >= 'A' && c <= 'Z') return keys::Alt(c);
  if (c >= '0' && c <= '9') return keys::AltDigit(c);
  if (c == '-') return keys::kAltMinus;
  if (c == '=') return keys::kAltEquals;
  return kUnhandled;
}

Step DecodeEscape(std::string_view bytes, bool flushing);
Step DecodeCharacter(std::string_view bytes, bool flushing);

// Alt with a control key (a byte below 32 or DEL) or with a character
// beyond ASCII: one key, never Esc and then that key.
Step AltOther(std::string_view bytes, bool flushing) {
  const auto b = static_cast<uint8_t>(bytes[1]);
  if (b >= 0x80) {
    const Step character = DecodeCharacter(bytes.substr(1), flushing);
    return character.length == 0 ? kWait : Key(1 + character.length, kUnhandled);
  }
  switch (b) {
    case '\r': return Key(2, keys::kAltEnter);
    case '\t': return Key(2, keys::kAltTab);
    case 0x08: case 0x7F: return Key(2, keys::kAltBackspace);
    default: return Key(2, kUnhandled);
  }
}

// ESC ESC [ ... and ESC ESC O ...: Alt with a key (rxvt sends it so).
Step DecodeAltSequence(std::string_view bytes, bool flushing) {
  if (bytes.size() < 3) return flushing ? Key(1, keys::kEsc) : kWait;
  const std::string_view inner = bytes.substr(1);
  if (inner[1] != '[' && inner[1] != 'O') return Key(1, keys::kEsc);
  const Step step = inner[1] == '[' ? ParseCsi(inner, flushing, kAlt) : ParseSs3(inner, flushing, kAlt);
  if (step.length == 0) return kWait;
  return {step.length + 1, step.code, step.startSkipping};
}

Step DecodeEscape(std::string_view bytes, bool flushing) {
  if (bytes.size() < 2) return flushing ? Key(1, keys::kEsc) : kWait;
  const char c = bytes[1];
  if (c == '[') return ParseCsi(bytes, flushing, 0);
  if (c == 'O') return ParseSs3(bytes, flushing, 0);
  if (c == kEscByte) return DecodeAltSequence(bytes, flushing);
  if (c >= 0x20 && c <= 0x7E) return Key(2, AltCharacter(c));
  return AltOther(bytes, flushing);
}

int16_t ControlOrCharacter(uint8_t b) {
  switch (b) {
    case 0x00: return keys::kCtrlAt;  // as on a PC
    case 0x08: case 0x7F: return keys::kBackspace;
    case '\r': return keys::kEnter;  // a line feed (Ctrl+J) is a control code
    default: return static_cast<int16_t>(b);
  }
}

// A typed character is its code page 437 code; one that has none, or whose
// code is a control code, is no key of its own.
Step DecodeCharacter(std::string_view bytes, bool flushing) {
  const Utf8Char c = DecodeUtf8(bytes);
  switch (c.state) {
    case Utf8Char::State::kIncomplete:
      return flushing ? Key(c.length, kUnhandled) : kWait;
    case Utf8Char::State::kInvalid:
      return Key(c.length, kUnhandled);
    case Utf8Char::State::kComplete:
      break;
  }
  const auto code = UnicodeToCp437(c.character);
  return Key(c.length, code && *code >= 32 ? static_cast<int16_t>(*code) : kUnhandled);
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, int16_t>> extra) {
  for (auto& [sequence, code] : extra) {
    const bool validCode = code != 0 && code >= -255 && code <= 255;
    if (sequence.empty() || sequence.size() > kMaxHeld || !validCode) continue;
    if (extraFirstBytes_.find(sequence[0]) == std::string::npos) extraFirstBytes_ += sequence[0];
    sequences_.emplace_back(std::move(sequence), code);
  }
}

namespace {

// The longest extra sequence at the start of the bytes, or a wait while the
// bytes could still grow into a longer one; nothing if none can match.
std::optional<Step> MatchExtra(const std::vector<std::pair<std::string, int16_t>>& sequences,
                               std::string_view bytes, bool flushing) {
  std::optional<Step> best;
  for (const auto& [sequence, code] : sequences) {
    if (sequence.size() > bytes.size()) {
      if (!flushing && sequence.starts_with(bytes)) return kWait;
    } else if (bytes.starts_with(sequence) && (!best || sequence.size() > best->length)) {
      best = Key(sequence.size(), code);
    }
  }
  return best;
}

Step DecodeBuiltIn(std::string_view bytes, bool flushing) {
  const auto b = static_cast<uint8_t>(bytes[0]);
  if (b == kEscByte) return DecodeEscape(bytes, flushing);
  if (b < 0x80) return Key(1, ControlOrCharacter(b));
  return DecodeCharacter(bytes, flushing);
}

}  // namespace

// Skips the rest of an over-long sequence, through its final byte.
std::size_t KeyDecoder::SkipSequenceRest(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (IsParameterByte(c) || (IsIntermediateByte(c) && c != '$')) continue;
    skipping_ = false;
    return IsFinalByte(c) || c == '$' ? i + 1 : i;
  }
  return bytes.size();
}

// The longest match wins; an extra sequence wins over a built-in one of the
// same length.
KeyDecoder::Step KeyDecoder::DecodeOne(std::string_view bytes, bool flushing) const {
  std::optional<Step> extra;
  if (extraFirstBytes_.find(bytes[0]) != std::string::npos) extra = MatchExtra(sequences_, bytes, flushing);
  if (extra && extra->length == 0) return kWait;
  const Step builtIn = DecodeBuiltIn(bytes, flushing);
  if (builtIn.length == 0 || !extra || extra->length < builtIn.length) return builtIn;
  return *extra;
}

void KeyDecoder::Decode(bool flushing, std::vector<std::string>& keys) {
  const std::string_view all = held_;
  std::size_t at = 0;
  while (at < all.size()) {
    const std::string_view rest = all.substr(at);
    if (skipping_) {
      at += SkipSequenceRest(rest);
      continue;
    }
    if (afterCarriageReturn_) {
      afterCarriageReturn_ = false;
      if (rest[0] == '\n') {
        ++at;
        continue;
      }
    }
    const Step step = DecodeOne(rest, flushing);
    if (step.length == 0) break;
    keys.push_back(KeyTextOf(step.code));
    afterCarriageReturn_ = rest[0] == '\r' && step.length == 1 && step.code == keys::kEnter;
    skipping_ = step.startSkipping;
    at += step.length;
  }
  held_.erase(0, at);
}

void KeyDecoder::Feed(std::string_view bytes, std::vector<std::string>& keys) {
  held_.append(bytes);
  Decode(false, keys);
}

void KeyDecoder::Flush(std::vector<std::string>& keys) {
  Decode(true, keys);
  held_.clear();
  skipping_ = false;
  afterCarriageReturn_ = false;
}

}  // namespace wkup
