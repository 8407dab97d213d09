// JSON strings: the one escaper of text written into JSON.
#pragma once

#include <string>
#include <string_view>

namespace wkup {

// text between quotes, with " and \ escaped by a backslash and every byte
// below 32 written \u00HH; other bytes (UTF-8) as they are.
std::string JsonString(std::string_view text);

}  // namespace wkup
