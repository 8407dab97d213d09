#include "voice/call_engine.h"

#include "base/failure.h"
#include "voice/sip/sip_engine.h"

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

// The SIP engine is part of the dialer's program (zfax-dialer, with the
// library wkup_voice_sip); its definition there replaces this one. zfax,
// which only hands calls over, links neither libre nor OpenSSL and has none.
__attribute__((weak)) std::unique_ptr<CallEngine> MakeSipEngine(const Settings&) {
  Fail(FailureKind::InvalidArgument,
       std::string("the SIP engine is not part of this program; ") + kDialerProgramName + " has it");
}

BackendPlan BackendPlanFor(CallBackend backend) {
  switch (backend) {
    case CallBackend::Sip: return {Placement::Spooled, MakeSipEngine};
    case CallBackend::Asterisk: return {Placement::CallFile, nullptr};
    case CallBackend::Log: break;
  }
  return {Placement::Logged, nullptr};
}

std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings) {
  BackendPlan plan = BackendPlanFor(settings.backend);
  if (!plan.engine)
    return std::make_unique<NoEngine>(std::string("backend = ") + BackendName(settings.backend) +
                                      " places no spooled calls; they wait for backend = sip");
  return plan.engine(settings);
}

}  // namespace wkup::voice
