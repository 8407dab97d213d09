// A fast 64-bit hash of a file's bytes, to tell whether a file is the one
// something was written for: not a defence against anyone who may write
// the file.
#pragma once

#include <cstdint>
#include <string_view>

namespace wkup {

uint64_t ContentHash(std::string_view bytes);

}  // namespace wkup
