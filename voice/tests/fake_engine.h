// A scripted call engine for the dialer's tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "voice/call_engine.h"
#include "voice/dialer.h"

namespace wkup::voice::testing {

struct FakeScript {
  // The outcome of each attempt for a number; later attempts and numbers
  // not named are answered.
  std::map<std::string, std::vector<CallResult>> results;
  std::chrono::milliseconds callTime{30};
  bool hang = false;              // calls never end
  std::string startFailure;       // Start fails with this reason
  int failingStarts = -1;         // with startFailure, the starts that fail (-1: all)
  bool keyPressed = false;        // answered calls report a key
  std::set<std::string> snoozes;  // numbers whose first call offered a snooze ends with the snooze key
  std::set<std::string> oneLine;  // telephones of one line: busy (486) while a call to them is in progress
  bool wakes = true;              // Poll returns when the dialer's wake descriptor is readable
  // Called as an attempt begins, with the number's attempt count.
  std::function<void(const CallRequest&, int attempt)> onBegin;
  // When set, "PID NUMBER" is appended for every attempt begun (seen
  // across processes).
  std::filesystem::path journal;
  // What NotReady() says (asked in the dialer's thread); none: "". An
  // attempt that ends while it says something never left (dialled =
  // false), as the SIP engine takes back an INVITE the registrar did not
  // answer once the registration is lost.
  std::function<std::string()> notReady;
};

struct FakeState {
  FakeScript script;
  std::vector<std::string> begun;  // numbers, in order
  std::vector<CallRequest> requests;  // as begun
  int inProgress = 0;
  int mostAtOnce = 0;
  int starts = 0;
  bool stopped = false;
};

EngineFactory FakeEngines(std::shared_ptr<FakeState> state);

// The "PID NUMBER" lines of a journal.
std::vector<std::pair<int, std::string>> ReadJournal(const std::filesystem::path& journal);

}  // namespace wkup::voice::testing
