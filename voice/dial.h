// Telephone numbers made safe for a SIP URI or an Asterisk channel.
#pragma once

#include <string>
#include <string_view>

#include "base/dial_string.h"

namespace wkup::voice {

// The dial string as a SIP user part: # is written %23.
std::string SipUserPart(std::string_view number);

// template with "{number}" replaced by replacement.
std::string FillNumber(std::string_view pattern, std::string_view replacement);

// The SIP URI for number from a template such as sip:{number}@pbx.example.net.
// Fails when no digit or letter of number is left.
std::string BuildSipUri(std::string_view pattern, std::string_view number);

// The Asterisk channel for number from a template such as SIP/{number}.
std::string BuildChannel(std::string_view pattern, std::string_view number);

}  // namespace wkup::voice
