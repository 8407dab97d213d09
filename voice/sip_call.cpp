#include "voice/sip_call.h"

#include "voice/sip_engine.h"

namespace wkup::voice {

std::string MaskSecret(std::string text, const std::string& secret) {
  if (secret.empty()) return text;
  for (size_t at; (at = text.find(secret)) != std::string::npos;) text.replace(at, secret.size(), "****");
  return text;
}

CallResult PlaceSipCall(const Settings& settings, const std::filesystem::path& message, const std::string& number) {
  std::unique_ptr<CallEngine> engine = MakeSipEngine(settings);
  engine->Start();
  engine->Begin({1, number, message, settings.acknowledge});
  for (;;) {
    std::vector<Finished> done = engine->Poll(std::chrono::milliseconds(1000));
    if (!done.empty()) {
      engine->Stop();
      return done.front().result;
    }
  }
}

}  // namespace wkup::voice
