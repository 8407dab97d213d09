// zfax with the scripted engine in its dialer instead of SIP, for the whole
// way from the call run where a real telephone is not the point: every call
// is answered after 30 ms, and "PID NUMBER" is appended to the file
// WKUP_FAKE_JOURNAL names for every attempt begun.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "voice/tests/fake_engine.h"
#include "voice/zfax.h"

int main(int argc, char** argv) {
  wkup::voice::VoiceCommandLine line = wkup::voice::StartVoiceProgram(argc, argv);
  auto state = std::make_shared<wkup::voice::testing::FakeState>();
  if (const char* journal = std::getenv("WKUP_FAKE_JOURNAL")) state->script.journal = journal;
  wkup::voice::ZfaxHooks hooks;
  hooks.engine = wkup::voice::testing::FakeEngines(state);
  hooks.idleTime = std::chrono::milliseconds(300);    // a dialer it starts ends soon
  hooks.startRetry = std::chrono::milliseconds(300);  // and tries a message it could not make again soon
  return wkup::voice::ZfaxMain(line.program, line.arguments, hooks);
}
