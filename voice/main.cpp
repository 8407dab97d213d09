#include <string>
#include <vector>

#include "base/std_streams.h"
#include "voice/zfax.h"

int main(int argc, char** argv) {
  wkup::OpenClosedStandardStreams();
  std::string program = argc > 0 ? argv[0] : "zfax";
  return wkup::voice::ZfaxMain(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
