#include "voice/call_engine.h"

#include "base/failure.h"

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

std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings) {
  switch (settings.backend) {
    case CallBackend::Log: return std::make_unique<LogEngine>();
    case CallBackend::Sip:
      // The dialer's program (voice/sip/dialer_main.cpp) gives its SIP engine
      // through ZfaxHooks; zfax, which only hands calls over, has none.
      Fail(FailureKind::InvalidArgument,
           std::string("the SIP engine is not part of this program; ") + kDialerProgramName + " has it");
    case CallBackend::Asterisk: break;
  }
  Fail(FailureKind::InvalidArgument,
       std::string("the ") + BackendName(settings.backend) + " backend places its calls itself");
}

}  // namespace wkup::voice
