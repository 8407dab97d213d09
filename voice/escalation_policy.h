// The desk's queue: which desk calls begin now, for which missed calls,
// and what the end of a desk call means for each missed call it read out.
// At most one call at a time to each desk number; the missed calls that
// wait for a number are read out together in its next call (up to
// mostPerCall), and one key acknowledges them all. A busy number is called
// again busyRetry later, up to busyCalls times in a row, before the next
// number is taken; one that rings out or refuses is followed by the next
// at once; after the last number the list begins again roundPause later.
// Desk calls take only the channels the guests' calls leave free. Pure: the
// dialer (voice/escalation.h) looks, makes the audio and carries it out.
#pragma once

#include <chrono>
#include <cstddef>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "voice/outcome.h"
#include "voice/settings.h"
#include "voice/spool.h"

namespace wkup::voice {

struct DeskRules {
  size_t numbers = 1;           // the desk numbers (escalate), in turn
  int rounds = 2;               // escalate_rounds
  std::time_t busyRetry = 20;   // escalate_retry_seconds
  int busyCalls = 6;            // a number busy this many times in a row is passed over
  std::time_t roundPause = 60;  // from the end of a round to the next
  size_t mostPerCall = 10;      // missed calls read out in one desk call
};

// The rules of settings; roundPause the pause between two rounds.
DeskRules DeskRulesFor(const Settings& settings, std::chrono::seconds roundPause = std::chrono::minutes(1));

// A desk number's line as the dialer has it.
struct DeskLine {
  bool inCall = false;        // a desk call to it is in progress
  std::time_t notBefore = 0;  // not called before then (it was busy)
};

struct DeskCall {
  size_t desk = 0;               // index into escalate
  std::vector<std::string> ids;  // the missed calls read out, in order
};

struct DeskPlan {
  std::vector<DeskCall> calls;  // to begin now, at most one a number
  std::time_t wake = 0;         // when a missed call that waits can next be called; 0: none waits for a time
};

// The desk calls to begin now for the missed calls waiting (none of them in
// a desk call now), lines one a desk number, at most most calls (the
// channels free for desk calls).
DeskPlan PlanDeskCalls(const std::vector<PendingEscalation>& waiting, const std::vector<DeskLine>& lines,
                       const DeskRules& rules, std::time_t now, int most);

// The channels' use, for desk calls.
struct ChannelLoad {
  int channels = 1;    // the most calls at once
  int inProgress = 0;  // guests' and desk calls
  // When each guest's call not in progress wants a channel (due ones: now
  // or before).
  std::vector<std::time_t> guestsDue;
};

// How many desk calls may begin now, each holding its channel for up to
// holdSeconds: the channels left free once every guest's call due before
// then has one. A guest's call is never held back by a desk call.
int DeskChannels(const ChannelLoad& load, std::time_t now, std::time_t holdSeconds);

// How a desk call ended.
struct DeskResult {
  CallResult result{};
  bool dialled = true;  // false: it never left (the engine sent no INVITE): not counted
};

// What one missed call does after the desk call that read it out.
struct DeskStep {
  bool ended = false;              // the escalation ends, with the last line of log
  PendingEscalation escalation;    // as it is kept, when it goes on
  std::vector<std::string> log{};  // events for the missed call's lines in calls.log
};

// number: the desk number called.
DeskStep AfterDeskCall(const PendingEscalation& escalation, const std::string& number, const DeskRules& rules,
                       const DeskResult& what, std::time_t now);
// When the desk number may be called again after its call ended so.
std::time_t LineFreeAt(const DeskRules& rules, const DeskResult& what, std::time_t now);

// An escalation taken up from a file, for the rules of this dialer: a
// number past the end of a shorter list begins the round again; a round
// past the last ends it ("escalation: nobody acknowledged").
DeskStep TakeUp(const PendingEscalation& escalation, const DeskRules& rules);

// "escalation: calling NUMBER (round 1 of 2)".
std::string CallingEvent(const PendingEscalation& escalation, const std::string& number, const DeskRules& rules);

}  // namespace wkup::voice
