#include "voice/call_engine.h"

#include "base/failure.h"

namespace wkup::voice {

namespace {

// The engine of a dialer whose backend places no spooled calls: it never
// starts, so that the calls wait with the reason.
class NoEngine : public CallEngine {
 public:
  explicit NoEngine(std::string why) : why_(std::move(why)) {}
  void Start() override { Fail(FailureKind::InvalidArgument, why_); }
  void Begin(const CallRequest&) override { Fail(FailureKind::InvalidArgument, why_); }
  std::vector<Finished> Poll(std::chrono::milliseconds, std::vector<Progress>*) override { return {}; }
  void Stop() override {}

 private:
  std::string why_;
};

}  // namespace

std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings) {
  if (PlacementOf(settings.backend) != Placement::Spooled)
    return std::make_unique<NoEngine>(std::string("backend = ") + BackendName(settings.backend) +
                                      " places no spooled calls; they wait for backend = sip");
  // The dialer's program (voice/sip/dialer_main.cpp) gives its SIP engine
  // through ZfaxHooks; zfax, which only hands calls over, has none.
  Fail(FailureKind::InvalidArgument,
       std::string("the SIP engine is not part of this program; ") + kDialerProgramName + " has it");
}

}  // namespace wkup::voice
