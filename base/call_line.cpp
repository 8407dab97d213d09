#include "base/call_line.h"

#include <algorithm>

#include "base/cp437.h"
#include "base/escape.h"
#include "base/local_time.h"
#include "base/message_name.h"

namespace wkup {

namespace {

constexpr std::string_view kSeparator = " -- ";
constexpr std::string_view kNameStart = " -- \"";
constexpr std::size_t kAtSize = 19;  // YYYY-MM-DD hh:mm:ss

// text escaped, and where it holds a " -- " that dash written \x2d.
std::string Field(std::string_view text) {
  std::string out = EscapeText(text);
  for (std::size_t at = out.find(kSeparator); at != std::string::npos; at = out.find(kSeparator, at + 1))
    out.replace(at + 1, 1, "\\x2d");
  return out;
}

std::string Message(std::string_view message) {
  std::string out;
  for (char c : EscapeText(message)) out += c == ' ' ? std::string("\\x20") : std::string(1, c);
  return out;
}

bool Digits(std::string_view text, std::string_view shape) {
  if (text.size() != shape.size()) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (shape[i] == '9' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

// Printable ASCII without a backslash and without " -- ": written as it is.
bool Plain(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 32 && c < 127 && c != '\\'; }) &&
         text.find(kSeparator) == std::string_view::npos;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string UnescapedField(std::string_view logged) {
  std::string bytes;
  bytes.reserve(logged.size());
  for (std::size_t i = 0; i < logged.size(); ++i) {
    if (logged[i] == '\\' && i + 3 < logged.size() && logged[i + 1] == 'x' && HexDigit(logged[i + 2]) >= 0 &&
        HexDigit(logged[i + 3]) >= 0) {
      bytes += static_cast<char>(HexDigit(logged[i + 2]) * 16 + HexDigit(logged[i + 3]));
      i += 3;
    } else {
      bytes += logged[i];
    }
  }
  return bytes;
}

std::string LoggedName(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) {
    auto code = static_cast<unsigned char>(c);
    if (code < 32 || code == 127 || c == '\\' || c == '"') {
      out += "\\x";
      AppendHex(out, code);
    } else if (code < 127) {
      out += c;
    } else {
      AppendUtf8(out, Cp437ToUnicode(code));
    }
  }
  return out;
}

std::string_view LoggedField(std::string_view text, std::string& buffer) {
  if (Plain(text)) return text;
  buffer = Field(text);
  return buffer;
}

std::string CallLineBody(std::string_view message, std::string_view number, std::string_view event,
                         std::string_view name) {
  std::string line = Message(message) + " " + Field(number);
  if (!event.empty()) line += std::string(kSeparator) + Field(event);
  if (!name.empty()) line += std::string(kNameStart) + LoggedName(name) + "\"";
  return line;
}

std::string CallLineText(std::time_t when, std::string_view message, std::string_view number,
                         std::string_view event, std::string_view name) {
  return LocalTimeText(when, "%Y-%m-%d %H:%M:%S") + " " + CallLineBody(message, number, event, name);
}

std::optional<std::string_view> CallLine::FinalEvent() const {
  if (event.substr(0, kFinalEvent.size()) != kFinalEvent) return std::nullopt;
  return event.substr(kFinalEvent.size());
}

std::optional<std::string_view> CallLine::WakeTime() const { return MessageName::TimeOfFile(message); }

std::optional<CallLine> ParseCallLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() <= kAtSize + 1 || !Digits(line.substr(0, kAtSize + 1), "9999-99-99 99:99:99 "))
    return std::nullopt;
  CallLine call;
  call.at = line.substr(0, kAtSize);
  std::string_view rest = line.substr(kAtSize + 1);
  std::size_t blank = rest.find(' ');
  if (blank == 0 || blank == std::string_view::npos) return std::nullopt;
  call.message = rest.substr(0, blank);
  rest.remove_prefix(blank + 1);
  // The name closes the line; its quotes are escaped.
  std::size_t name = rest.rfind(kNameStart);
  if (name != std::string_view::npos && rest.size() > name + kNameStart.size() && rest.back() == '"') {
    call.name = rest.substr(name + kNameStart.size(), rest.size() - name - kNameStart.size() - 1);
    rest = rest.substr(0, name);
  }
  std::size_t event = rest.find(kSeparator);
  call.number = rest.substr(0, event);
  if (event != std::string_view::npos) call.event = rest.substr(event + kSeparator.size());
  if (call.number.empty()) return std::nullopt;
  return call;
}

}  // namespace wkup
