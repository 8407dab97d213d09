// The dialer's tests: a data directory with zfax.conf for the sip backend,
// orders, jobs in the spool, the dialer run with the scripted engine, and
// what it wrote to calls.log and the journal.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "voice/dialer.h"
#include "voice/tests/fake_engine.h"
#include "voice/tests/voice_test_env.h"

namespace wkup::voice::testing {

struct Order {
  std::string name;
  std::string phone;
  std::string time;
};

class DialerTest : public VoiceDirTest {
 protected:
  void SetUp() override;

  // A fresh start for the next case of a table: a new scripted engine, no
  // spool, no calls.log.
  void Reset();
  // The spool and the records of the calls that ended gone (service/done):
  // the same calls may be handed over again.
  void ForgetCalls() const;
  // zfax.conf for the sip backend (retry_seconds = 1), with extra lines.
  void Configure(const std::string& extra);
  void Orders(const std::vector<Order>& orders);
  // A job as zfax hands it over, due at due (now when not given).
  void Spool(const std::string& number, std::optional<std::time_t> due = std::time(nullptr),
             const std::string& message = "WKUP0700.zvd");
  DialerOptions Options() const;
  void Dial() { RunDialer(Options()); }

  // The lines of calls.log without their stamps.
  std::vector<std::string> Lines() const;
  // The events logged for number (WKUP0700.zvd), without the name.
  std::vector<std::string> Events(const std::string& number) const;

  // A program for on_missed that writes each argument as a line "[ARG]"
  // to missed.txt, then "done".
  std::string MissedProgram();
  std::string Missed() const;
  bool SpoolEmpty() const;

  std::shared_ptr<FakeState> fake = std::make_shared<FakeState>();
};

// Standard error as the journal stream systemd gives a service, for the
// length of a test.
class JournalCapture {
 public:
  explicit JournalCapture(const std::filesystem::path& file);
  ~JournalCapture() { Restore(); }
  // The lines written meanwhile.
  std::vector<std::string> Lines();

 private:
  void Restore();
  std::filesystem::path file_;
  int saved_ = -1;
};

// A dialer in a child process of its own, as after a start by zfax.
std::unique_ptr<ForkedChild> ForkDialer(const DialerOptions& options);

// A user who is not the service user (nobody), for the operators of the
// data directory's group.
constexpr uid_t kOperator = 65534;
// Makes dataDir the group's as wkup-init --shared does (root's, group
// kOperator's group, set-group-ID and sticky), so that what the programs
// make there is that group's; returns the group. Needs root.
gid_t ShareWithOperators(const std::filesystem::path& dataDir);
// Runs body as kOperator, a member of group alone, in a child; its exit
// status (98: it did not exit, 99: it could not become the operator).
int AsOperator(gid_t group, const std::function<int()>& body);

}  // namespace wkup::voice::testing
