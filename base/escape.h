// The one escaping of outside text (far-end SIP text, file contents, names
// and numbers) before a terminal or a log sees it, and the percent form
// that keeps a value on one line of a file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wkup {

// The byte as two hexadecimal digits, small letters or capitals.
enum class HexCase { Small, Capital };
void AppendHex(std::string& out, unsigned char byte, HexCase hexCase = HexCase::Small);

// text with control bytes (below 32, 127, 0x80 to 0x9F and their UTF-8
// form C2 80 to C2 9F) and the backslash written as \xHH: nothing a
// terminal would act on is left.
std::string EscapeText(std::string_view text);

// A line read back from a file that EscapeText wrote: control bytes
// escaped the same way, a backslash kept as the start of an escape already
// made, a character of UTF-8 (a guest's name in calls.log) kept whole. Safe
// for a terminal also when the file was written by someone else.
std::string EscapeLogged(std::string_view line);

// text as EscapeText writes it, with " also written \x22, to stand between
// quotes.
std::string EscapeQuoted(std::string_view text);

// text with every byte up to the blank, from 127 on, and % written %HH
// (capitals): a value that a blank or a line end cannot split.
std::string PercentEncode(std::string_view text);
// The bytes PercentEncode wrote; nothing for a % not followed by two
// hexadecimal capitals or digits.
std::optional<std::string> PercentDecode(std::string_view text);

}  // namespace wkup
