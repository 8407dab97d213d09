#include "base/process_title.h"

#include <sys/prctl.h>

#include <algorithm>
#include <cstring>

namespace wkup {

namespace {

char* argumentsStart = nullptr;
std::size_t argumentsLength = 0;  // from the first argument to the end of the last one's NUL

}  // namespace

void KeepArguments(int argc, char** argv) {
  if (argc <= 0 || argv == nullptr || argv[0] == nullptr) return;
  char* end = argv[0];
  for (int i = 0; i < argc; ++i) {
    if (argv[i] != end) break;  // not one contiguous block: write over the first only
    end = argv[i] + std::strlen(argv[i]) + 1;
  }
  argumentsStart = argv[0];
  argumentsLength = static_cast<std::size_t>(end - argv[0]);
}

void SetProcessTitle(const std::string& title) {
  std::string name = title.substr(0, 15);
  prctl(PR_SET_NAME, name.c_str(), 0, 0, 0);
  if (argumentsStart == nullptr || argumentsLength == 0) return;
  std::size_t length = std::min(title.size(), argumentsLength - 1);
  std::memset(argumentsStart, 0, argumentsLength);
  std::memcpy(argumentsStart, title.data(), length);
}

}  // namespace wkup
