#include "console/key_decoder.h"

#include <algorithm>

#include "base/cp437.h"
#include "console/console.h"
#include "console/keys.h"

namespace wkup {
namespace {

constexpr int16_t kUnhandled = keys::kUnhandled;
static_assert(kUnhandled == -static_cast<int16_t>(kUnhandledScanCode));
constexpr char kEscByte = '\x1b';

using Step = KeyDecoder::Step;
using Sequence = KeySequences::Sequence;
constexpr Step kWait{};
Step Key(std::size_t length, int16_t code) { return {length, code, false}; }

// Longest escape sequence decoded, one byte below the held maximum so that
// an Alt prefix (ESC ESC ...) fits as well.
constexpr std::size_t kMaxSequence = KeyDecoder::kMaxHeld - 1;

bool IsParameterByte(char c) { return c >= 0x30 && c <= 0x3F; }
bool IsIntermediateByte(char c) { return c >= 0x20 && c <= 0x2F; }
bool IsFinalByte(char c) { return c >= 0x40 && c <= 0x7E; }

// What the sequences do not name takes its length from the rules below
// and is one unhandled key.

// "ESC [ [" and a final byte: the Linux console's function key form.
Step LinuxFunctionExtent(std::string_view bytes, bool flushing) {
  if (bytes.size() < 4) return flushing ? Key(bytes.size(), kUnhandled) : kWait;
  return Key(IsFinalByte(bytes[3]) ? 4 : 3, kUnhandled);
}

// ESC [ parameters, intermediates, final byte. rxvt ends some with '$'.
Step CsiExtent(std::string_view bytes, bool flushing) {
  if (bytes.size() > 2 && bytes[2] == '[') return LinuxFunctionExtent(bytes, flushing);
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
  return Key(i + 1, kUnhandled);
}

// ESC O, parameters, a final byte. ESC O alone, or before a byte that ends
// no sequence, is Alt+O unless an Alt prefix stands before it.
Step Ss3Extent(std::string_view bytes, bool flushing, bool altPrefix) {
  const int16_t altO = altPrefix ? kUnhandled : keys::Alt('O');
  std::size_t i = 2;
  while (i < bytes.size() && IsParameterByte(bytes[i])) {
    if (++i >= kMaxSequence) return {i, kUnhandled, true};
  }
  if (i == bytes.size()) {
    if (!flushing) return kWait;
    return Key(i, i == 2 ? altO : kUnhandled);
  }
  const char final = bytes[i];
  if (final >= 0x20 && final <= 0x7E) return Key(i + 1, kUnhandled);
  return i == 2 ? Key(2, altO) : Key(i, kUnhandled);
}

Step DecodeCharacter(std::string_view bytes, bool flushing);

// ESC ESC [ ... and ESC ESC O ...: Alt with a key (rxvt sends it so).
Step DecodeAltSequence(std::string_view bytes, bool flushing) {
  if (bytes.size() < 3) return flushing ? Key(1, keys::kEsc) : kWait;
  const std::string_view inner = bytes.substr(1);
  if (inner[1] != '[' && inner[1] != 'O') return Key(1, keys::kEsc);
  bool longer = false;
  const Sequence* known = BuiltInSequences().Match(inner, longer);
  if (longer && !flushing) return kWait;
  const Step rule = inner[1] == '[' ? CsiExtent(inner, flushing) : Ss3Extent(inner, flushing, true);
  if (rule.length == 0) return kWait;
  if (known != nullptr && known->bytes.size() >= rule.length) return Key(known->bytes.size() + 1, WithAlt(*known));
  return {rule.length + 1, kUnhandled, rule.startSkipping};
}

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
    case 0x08:
    case 0x7F: return Key(2, keys::kAltBackspace);
    default: return Key(2, kUnhandled);
  }
}

Step DecodeEscape(std::string_view bytes, bool flushing) {
  if (bytes.size() < 2) return flushing ? Key(1, keys::kEsc) : kWait;
  const char c = bytes[1];
  if (c == '[') return CsiExtent(bytes, flushing);
  if (c == 'O') return Ss3Extent(bytes, flushing, false);
  if (c == kEscByte) return DecodeAltSequence(bytes, flushing);
  if (c >= 0x20 && c <= 0x7E) return Key(2, kUnhandled);
  return AltOther(bytes, flushing);
}

int16_t ControlOrCharacter(uint8_t b) {
  switch (b) {
    case 0x00: return keys::kCtrlAt;  // as on a PC
    case 0x08:
    case 0x7F: return keys::kBackspace;
    case '\r': return keys::kEnter;  // a line feed (Ctrl+J) is a control code
    default: return static_cast<int16_t>(b);
  }
}

// A typed character is its code page 437 code; one that has none, or whose
// code is a control code, is no key of its own.
Step DecodeCharacter(std::string_view bytes, bool flushing) {
  const Utf8Char c = DecodeUtf8(bytes);
  switch (c.state) {
    case Utf8Char::State::kIncomplete: return flushing ? Key(c.length, kUnhandled) : kWait;
    case Utf8Char::State::kInvalid: return Key(c.length, kUnhandled);
    case Utf8Char::State::kComplete: break;
  }
  const auto code = UnicodeToCp437(c.character);
  return Key(c.length, code && *code >= 32 ? static_cast<int16_t>(*code) : kUnhandled);
}

Step DecodeByRule(std::string_view bytes, bool flushing) {
  const auto b = static_cast<uint8_t>(bytes[0]);
  if (b == kEscByte) return DecodeEscape(bytes, flushing);
  if (b < 0x80) return Key(1, ControlOrCharacter(b));
  return DecodeCharacter(bytes, flushing);
}

std::vector<Sequence> ValidExtras(std::vector<std::pair<std::string, int16_t>> extra) {
  std::vector<Sequence> valid;
  for (auto& [bytes, code] : extra) {
    const bool validCode = code != 0 && code >= -255 && code <= 255;
    if (bytes.empty() || bytes.size() > KeyDecoder::kMaxHeld || !validCode) continue;
    Sequence s;
    s.bytes = std::move(bytes);
    s.code = code;
    valid.push_back(std::move(s));
  }
  return valid;
}

}  // namespace

KeyDecoder::KeyDecoder(std::vector<std::pair<std::string, int16_t>> extra)
    : extra_(ValidExtras(std::move(extra))) {}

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

// The longest match wins: of the extra sequences, the built-in ones and
// the rules; an extra sequence wins over a built-in one of the same length,
// and a sequence over a rule.
KeyDecoder::Step KeyDecoder::DecodeOne(std::string_view bytes, bool flushing) const {
  bool longer = false;
  const Sequence* extra = extra_.Match(bytes, longer);
  const Sequence* builtIn = BuiltInSequences().Match(bytes, longer);
  if (longer && !flushing) return kWait;
  const Step rule = DecodeByRule(bytes, flushing);
  if (rule.length == 0) return rule;
  const Sequence* known = extra;
  if (builtIn != nullptr && (known == nullptr || builtIn->bytes.size() > known->bytes.size())) known = builtIn;
  if (known == nullptr || known->bytes.size() < rule.length) return rule;
  return Key(known->bytes.size(), known->code);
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

int64_t EscapeWaitNs(const char* escdelay) {
  constexpr int64_t kMostMs = 10'000;
  if (escdelay == nullptr || *escdelay == '\0') return kDefaultEscapeWaitNs;
  int64_t ms = 0;
  for (const char* p = escdelay; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return kDefaultEscapeWaitNs;
    ms = std::min(kMostMs, ms * 10 + (*p - '0'));
  }
  return ms * 1'000'000;
}

}  // namespace wkup
