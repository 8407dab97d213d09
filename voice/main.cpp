#include <signal.h>

#include <string>
#include <vector>

#include "base/process_title.h"
#include "base/std_streams.h"
#include "voice/zfax.h"

int main(int argc, char** argv) {
  wkup::KeepArguments(argc, argv);  // the dialer it starts shows itself as "zfax dialer DIR"
  wkup::OpenClosedStandardStreams();
  // A write past a file-size limit fails with EFBIG and its reason instead
  // of ending the program. Children start with the default action again.
  signal(SIGXFSZ, SIG_IGN);
  std::string program = argc > 0 ? argv[0] : "zfax";
  return wkup::voice::ZfaxMain(program, std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
