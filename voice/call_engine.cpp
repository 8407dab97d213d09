#include "voice/call_engine.h"

#include "base/failure.h"
#include "voice/sip/sip_engine.h"

namespace wkup::voice {

namespace {

// Places no call: every attempt is answered at once.
class LogEngine : public CallEngine {
 public:
  void Start() override {}
  void Begin(const CallRequest& request) override {
    Finished finished;
    finished.id = request.id;
    finished.result = {Outcome::Answered, "log backend"};
    done_.push_back(finished);
  }
  std::vector<Finished> Poll(std::chrono::milliseconds, std::vector<Progress>*) override {
    std::vector<Finished> done;
    done.swap(done_);
    return done;
  }
  void Stop() override { done_.clear(); }

 private:
  std::vector<Finished> done_;
};

}  // namespace

BackendPlan BackendPlanFor(CallBackend backend) {
  switch (backend) {
    case CallBackend::Sip: return {Placement::Spooled, MakeSipEngine};
    case CallBackend::Asterisk: return {Placement::CallFile, nullptr};
    case CallBackend::Log: break;
  }
  return {Placement::Logged,
          [](const Settings&) -> std::unique_ptr<CallEngine> { return std::make_unique<LogEngine>(); }};
}

std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings) {
  BackendPlan plan = BackendPlanFor(settings.backend);
  if (!plan.engine)
    Fail(FailureKind::InvalidArgument,
         std::string("the ") + BackendName(settings.backend) + " backend places its calls itself");
  return plan.engine(settings);
}

}  // namespace wkup::voice
