#include "voice/sip/call_outcome.h"

#include <cctype>
#include <initializer_list>

namespace wkup::voice::sip {

namespace {

bool IsSipStatus(const std::string& reason) {
  return reason.size() >= 3 && reason[0] >= '3' && reason[0] <= '6' && isdigit(reason[1]) && isdigit(reason[2]);
}

bool StartsWithAny(const std::string& text, std::initializer_list<const char*> heads) {
  for (const char* head : heads)
    if (text.rfind(head, 0) == 0) return true;
  return false;
}

}  // namespace

CallResult ClassifyCall(const CallTrace& trace, bool acknowledge, int ringSeconds) {
  if (trace.answered) {
    if (!trace.sent)
      return {Outcome::Failed, "no common audio: " + (trace.noAudio.empty() ? "none was sent" : trace.noAudio)};
    if (acknowledge && !trace.key) return {Outcome::NoAnswer, "not acknowledged"};
    return {Outcome::Answered, std::to_string(trace.seconds) + " s"};
  }
  const std::string& reason = trace.reason;
  if (IsSipStatus(reason)) {
    if (StartsWithAny(reason, {"486", "600"})) return {Outcome::Busy, reason};
    if (StartsWithAny(reason, {"408", "480", "487"})) return {Outcome::NoAnswer, reason};
    return {Outcome::Failed, reason};
  }
  if (trace.ringTimeout && trace.ringing) return {Outcome::NoAnswer, "rang " + std::to_string(ringSeconds) + " s"};
  if (trace.ringTimeout) return {Outcome::Failed, "no response in " + std::to_string(ringSeconds) + " s"};
  return {Outcome::Failed, reason.empty() ? "call ended without an answer" : reason};
}

}  // namespace wkup::voice::sip
