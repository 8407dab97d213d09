#include "voice/call_engine.h"

#include "base/failure.h"
#include "voice/sip/sip_engine.h"

namespace wkup::voice {

namespace {

// Places no call: every attempt is answered at once.
class LogEngine : public CallEngine {
 public:
  explicit LogEngine(int channels) : channels_(channels) {}
  void Start() override {}
  int Channels() const override { return channels_; }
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
  int channels_;
  std::vector<Finished> done_;
};

}  // namespace

std::unique_ptr<CallEngine> MakeCallEngine(const Settings& settings) {
  switch (settings.backend) {
    case CallBackend::Sip: return MakeSipEngine(settings);
    case CallBackend::Asterisk: Fail(FailureKind::InvalidArgument, "the asterisk backend places its calls itself");
    case CallBackend::Log: break;
  }
  return std::make_unique<LogEngine>(settings.channels);
}

}  // namespace wkup::voice
