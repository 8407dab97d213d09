// zfax, the voice program the call run starts for every call; it has no
// SIP engine (see voice/sip/dialer_main.cpp).
#include "voice/zfax.h"

int main(int argc, char** argv) {
  wkup::voice::VoiceCommandLine line = wkup::voice::StartVoiceProgram(argc, argv);
  return wkup::voice::ZfaxMain(line.program, line.arguments);
}
