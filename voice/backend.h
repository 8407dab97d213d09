// The backends, how zfax places its calls (the "backend" key of zfax.conf):
// one table of their names and of what `zfax 6` does with a call, which the
// settings, their error text and every question of "which backend" read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace wkup::voice {

enum class CallBackend { Log, Sip, Asterisk };

// What `zfax 6` does with a call.
enum class Placement {
  Logged,    // a line in calls.log, no call (the log backend)
  Spooled,   // a job for the dialer, whose engine places it
  CallFile,  // an Asterisk call file; the PBX places it
};

struct Backend {
  const char* name;  // the value of the key
  CallBackend backend;
  Placement placement;
};

// A new backend gets its row here.
inline constexpr Backend kBackends[] = {
    {"log", CallBackend::Log, Placement::Logged},
    {"sip", CallBackend::Sip, Placement::Spooled},
    {"asterisk", CallBackend::Asterisk, Placement::CallFile},
};

const char* BackendName(CallBackend backend);
Placement PlacementOf(CallBackend backend);
// The backend of a key's value; nothing for another word.
std::optional<CallBackend> BackendNamed(std::string_view name);
// The names for an error text: "log, sip or asterisk".
std::string BackendChoices();

}  // namespace wkup::voice
