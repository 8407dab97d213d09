#include "voice/sip/test_call.h"

#include <chrono>
#include <ctime>

#include "base/escape.h"
#include "base/failure.h"
#include "base/small_file.h"
#include "base/stop_signals.h"
#include "voice/call_engine.h"
#include "voice/dial.h"
#include "voice/escalation.h"
#include "voice/message.h"
#include "voice/self_service.h"
#include "voice/service_messages.h"
#include "voice/sip/sip_engine.h"

namespace wkup::voice {

namespace {

using Clock = std::chrono::steady_clock;

// WKUPhhmm.zvd for the present minute.
std::string MessageForNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return MessageName::At({local.tm_hour, local.tm_min}).File();
}

class Printer {
 public:
  explicit Printer(std::FILE* out) : out_(out), start_(Clock::now()) {}
  void Line(const std::string& text) const {
    double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
    std::fprintf(out_, "%6.1f s  %s\n", seconds, EscapeText(text).c_str());  // far-end text among it
    std::fflush(out_);
  }
  void Steps(const std::vector<Progress>& steps) const {
    for (const Progress& step : steps) Line(step.step);
  }

 private:
  std::FILE* out_;
  Clock::time_point start_;
};

}  // namespace

int TestCall(const Settings& settings, const std::string& number, std::FILE* out, bool escalate) {
  if (settings.backend != CallBackend::Sip)
    Fail(FailureKind::InvalidArgument,
         std::string("a test call needs backend = sip, not ") + BackendName(settings.backend));
  BuildSipUri(settings.sipUri, number);  // fails with no number to dial
  Printer print(out);
  std::string name = MessageForNow();
  bool acknowledge = settings.acknowledge || escalate;
  print.Line((escalate ? "desk call for " : "message ") + name + (acknowledge ? ", a key asked for" : ""));
  std::unique_ptr<CallEngine> engine = MakeSipEngine(settings);
  std::vector<Progress> steps;
  print.Line(settings.registrar.empty() ? "starting the SIP user agent (no registration)"
                                        : "starting the SIP user agent");
  engine->Start();
  engine->Poll(std::chrono::milliseconds(0), &steps);
  print.Steps(steps);
  {
    // Made for this call alone, and gone once the engine holds the sound:
    // nothing is left where the service keeps its audio, nor behind a kill.
    TempDir made("zfax-test");
    ServiceMessages messages(settings, made.path() / "messages");
    CallRequest request{1, number, {}, acknowledge};
    if (escalate) {
      const DeskEntry entry =
          EscalationEntry("TEST GUEST", "100", name.substr(4, 2) + ":" + name.substr(6, 2), "Room 100");
      request = DeskRequest(settings, messages, number, {entry}).request;
      request.id = 1;
    } else {
      CallSound sound = messages.ForCall({name, "", "", 0});
      for (const std::string& note : sound.notes) print.Line(note);
      request.message = sound.message;
      request.acknowledgePrompt = sound.acknowledgePrompt;
    }
    engine->Begin(request);
  }
  for (;;) {
    CheckStop();
    steps.clear();
    std::vector<Finished> done = engine->Poll(std::chrono::milliseconds(200), &steps);
    print.Steps(steps);
    if (done.empty()) continue;
    engine->Stop();
    const Finished& finished = done.front();
    print.Line(Describe(finished.result, finished.keyPressed));
    return finished.result.outcome == Outcome::Answered ? 0 : 1;
  }
}

int TestAnswer(const Settings& given, std::chrono::seconds wait, std::FILE* out) {
  Settings settings = given;
  settings.selfService = true;
  if (settings.backend != CallBackend::Sip || settings.registrar.empty())
    Fail(FailureKind::InvalidArgument, "answering calls needs backend = sip and a registrar");
  Printer print(out);
  std::unique_ptr<CallEngine> engine = MakeSipEngine(settings);
  std::vector<Progress> steps;
  print.Line("starting the SIP user agent");
  engine->Start();
  engine->Poll(std::chrono::milliseconds(0), &steps);
  print.Steps(steps);
  print.Line("waiting for a call to the account (nothing is stored)");
  TempDir made("zfax-test");
  ServiceMessages messages(settings, made.path() / "messages");
  SelfService service(settings, ".", *engine, messages, true);
  bool came = false;
  for (auto end = Clock::now() + wait; came ? service.Busy() : Clock::now() < end;) {
    CheckStop();
    engine->Poll(std::chrono::milliseconds(200));
    for (const CallInEvent& event : engine->TakeCallIns()) {
      switch (event.kind) {
        case CallInEvent::Kind::Arrived:
          came = true;
          print.Line("call from " + event.number + " \"" + EscapeText(event.name) + "\"");
          break;
        case CallInEvent::Kind::Refused:
          came = true;
          print.Line("call from " + (event.number.empty() ? std::string("an anonymous caller") : event.number) +
                     " refused (" + EscapeText(event.refusal) + ")");
          break;
        case CallInEvent::Kind::Key: print.Line(std::string("key ") + event.key); break;
        case CallInEvent::Kind::Said: break;
        case CallInEvent::Kind::Ended: print.Line("hung up"); break;
      }
      service.Handle(event);
    }
    service.Tick();
  }
  engine->Stop();
  if (!came) print.Line("no call came");
  return came ? 0 : 1;
}

}  // namespace wkup::voice
