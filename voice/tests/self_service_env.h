// What the self-service end-to-end tests share: the dialer answering calls
// to the account through kamailio, guests' baresip telephones that call
// in and press keys, and what they heard: the prompts the dialer made and
// the stretches of speech in a recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/subprocess.h"
#include "voice/settings.h"
#include "voice/tests/sip_engine_env.h"

namespace wkup::voice::testing {

// The samples of a recording as 8 kHz 16-bit mono (sox converts it).
std::vector<int16_t> HeardSamples(const std::filesystem::path& wav);

// How alike said is to heard at about sample at (within 200 ms either
// way): the best normalised correlation, from -1 to 1, of said's speech
// (its silent ends left out) over at least nine tenths of it. A
// telephone's recording holds only what reached it, the silences between
// prompts left out, so a prompt said last is at heard.size() - said.size().
double Likeness(const std::vector<int16_t>& heard, long at, const std::vector<int16_t>& said);

class SelfServiceTest : public WholeWayTest {
 protected:
  void SetUp() override;

  // The dialer, registered and answering.
  void StartAnswering();

  // A guest's telephone with its number (and name), registered.
  std::unique_ptr<Phone> Guest(int index, const std::string& number, bool record = false,
                               const std::string& name = "");

  // One call in: keys pressed, gap apart, after wait once the call is
  // answered; true when the hotel then hung up.
  static bool CallIn(Phone& phone, const std::string& keys, std::chrono::seconds bound = std::chrono::seconds(40),
                     std::chrono::milliseconds wait = std::chrono::milliseconds(800));

  std::string Orders() const { return Read("wkupinfo.dat"); }

  // An order as the telephone appends it: Name, Phone and WakeTime, the
  // rest blank.
  static std::string PhoneOrder(const std::string& name, const std::string& phone, const std::string& time);

  // A SIPp telephone, room 104, that calls the account through the
  // registrar with invite as its INVITE's body (SDP, or none) and ack as
  // its ACK's, then presses keys as SIP INFO pause apart and waits for the
  // hotel's BYE; with refused, it expects the INVITE refused with 488.
  std::unique_ptr<Background> SippCallingIn(const std::string& name, const std::string& invite,
                                            const std::string& ack, const std::string& keys,
                                            std::chrono::milliseconds pause, bool refused = false);
  // SIPp with the scenario xml, written as name.xml.
  std::unique_ptr<Background> Run(const std::string& name, const std::string& xml);

  // The prompts in the messages directory now.
  std::set<std::filesystem::path> PromptsMade() const;
  // The prompt file of text (made by the test when the dialer has not).
  std::filesystem::path PromptOf(const std::string& text) const;
  // The samples the engine sends for texts said together (one Say, a
  // short pause between two), from the prompt files.
  std::vector<int16_t> SaidSamples(const std::vector<std::string>& texts) const;

  // The call run for hhmm; its output.
  std::string CallRunAt(const std::string& hhmm);

  std::unique_ptr<Background> dialer_;
};

}  // namespace wkup::voice::testing
