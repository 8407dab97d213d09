#include "voice/phone_dialogue.h"

#include <gtest/gtest.h>

#include "voice/phone_prompts.h"

namespace wkup::voice {
namespace {

using Texts = std::vector<std::string>;
using namespace std::chrono_literals;

// Monday 2030-06-03, 20:00 local time.
const CivilDate kMonday{2030, 6, 3};
const std::time_t kNow = LocalMoment(kMonday, 20, 0);

CivilDate Day(int day) { return {2030, 6, day}; }

PhoneDialogue Dialogue(std::vector<PhoneCall> calls, PhoneOrderDays days = PhoneOrderDays::Once) {
  std::optional<OrderPlan> changed;
  if (!calls.empty()) changed = calls.front().plan;
  return PhoneDialogue(true, {std::move(calls), changed}, days, [] { return kNow; });
}

PhoneDialogue::Reply Keys(PhoneDialogue& dialogue, const std::string& keys) {
  PhoneDialogue::Reply reply;
  for (char key : keys) reply = dialogue.Key(key);
  return reply;
}

const PhoneCall kDaily0700{"0700", {}, Day(4)};
const PhoneCall kThursday0900{"0900", OrderPlan::Once(Day(6)), Day(6)};

TEST(PhonePromptsTest, DaysAreSaidFromToday) {
  const std::pair<CivilDate, const char*> cases[] = {
      {Day(3), "today"},
      {Day(4), "tomorrow"},
      {Day(5), "Wednesday"},
      {Day(9), "Sunday"},
      {Day(10), "the tenth of June"},
      {{2030, 7, 1}, "the first of July"},
      {{2030, 12, 31}, "the thirty-first of December"},
      {{2031, 1, 22}, "the twenty-second of January 2031"},
  };
  for (const auto& [day, words] : cases) EXPECT_EQ(DayWords(day, kMonday), words) << IsoDateText(day);
  EXPECT_EQ(DayWords({2031, 1, 1}, {2030, 12, 31}), "tomorrow");
  EXPECT_EQ(DayWords({2031, 1, 3}, {2030, 12, 31}), "Friday");
}

TEST(PhonePromptsTest, ACallsTimeAndDays) {
  const std::pair<PhoneCall, const char*> cases[] = {
      {{"0630", OrderPlan::Once(Day(4)), Day(4)}, "tomorrow at six thirty in the morning"},
      {{"2130", OrderPlan::Once(Day(3)), Day(3)}, "today at nine thirty in the evening"},
      {{"0630", OrderPlan::Once(Day(6)), Day(6)}, "on Thursday at six thirty in the morning"},
      {{"0630", OrderPlan::Once(Day(20)), Day(20)}, "on the twentieth of June at six thirty in the morning"},
      {{"0630", {}, Day(4)}, "six thirty in the morning, every day"},
      {{"0630", OrderPlan::Stay(Day(1), Day(6)), Day(4)},
       "tomorrow at six thirty in the morning and every day until Thursday"},
      {{"0630", OrderPlan::Stay(Day(1), Day(4)), Day(4)}, "tomorrow at six thirty in the morning"},
  };
  for (const auto& [call, words] : cases) EXPECT_EQ(WhenWords(call, kMonday), words) << words;
  EXPECT_EQ(IsSetText({kDaily0700, kThursday0900}, kMonday),
            "Your wake-up calls are set for seven o'clock in the morning, every day and on Thursday at nine "
            "o'clock in the morning.");
  EXPECT_EQ(
      IsSetText({kDaily0700, kThursday0900, kThursday0900, kThursday0900}, kMonday),
      "Your wake-up calls are set for seven o'clock in the morning, every day, on Thursday at nine o'clock in "
      "the morning, on Thursday at nine o'clock in the morning and 1 more.");
}

TEST(PhoneDialogueTest, AStrangerHearsThatTheServiceIsNotAvailable) {
  PhoneDialogue dialogue(false, {}, PhoneOrderDays::Once, [] { return kNow; });
  PhoneDialogue::Reply reply = dialogue.Start();
  EXPECT_EQ(reply.say, Texts{kNotAvailableText});
  EXPECT_TRUE(reply.hangUp);
  EXPECT_FALSE(dialogue.Key('1').change);
}

// Without a call set: four digits read back with their day, confirmed;
// the choices offer no cancel, and a 2 there is no choice.
TEST(PhoneDialogueTest, ATimeIsReadBackWithItsDayAndConfirmed) {
  for (PhoneOrderDays days : {PhoneOrderDays::Once, PhoneOrderDays::Daily}) {
    PhoneDialogue dialogue = Dialogue({}, days);
    EXPECT_EQ(dialogue.Start().say, Texts{kEnterTimeText});
    EXPECT_TRUE(Keys(dialogue, "063").say.empty());
    const bool once = days == PhoneOrderDays::Once;
    EXPECT_EQ(dialogue.Key('0').say,
              (Texts{once ? "Tomorrow at six thirty in the morning." : "Six thirty in the morning, every day.",
                     "Press 1 to confirm, or star to start again."}));
    EXPECT_FALSE(dialogue.Key('2').change) << "nothing to cancel";
    EXPECT_FALSE(dialogue.Key('7').change);
    PhoneDialogue::Reply chosen = dialogue.Key('1');
    ASSERT_TRUE(chosen.change);
    EXPECT_EQ(chosen.time, "0630");
    PhoneOutcome added{PhoneChange::Added, 0, dialogue.Trial(chosen).set};
    EXPECT_EQ(added.set.plan, once ? OrderPlan::Once(Day(4)) : OrderPlan{});
    PhoneDialogue::Reply done = dialogue.Done(added);
    EXPECT_EQ(done.say,
              Texts{once ? "Your wake-up call is set for tomorrow at six thirty in the morning. Goodbye."
                         : "Your wake-up call is set for six thirty in the morning, every day. Goodbye."});
    EXPECT_TRUE(done.hangUp);
  }
}

// With a call set the first prompt offers the cancel: a 2 alone, then
// nothing for a moment, cancels; a 2 typed on as a time (2130) is a time.
TEST(PhoneDialogueTest, WithACallSetATwoAloneCancelsAndATimeStillChangesIt) {
  PhoneDialogue dialogue = Dialogue({kDaily0700});
  EXPECT_EQ(dialogue.Start().say,
            (Texts{"Your wake-up call is set for seven o'clock in the morning, every day.",
                   "To cancel it, press 2. To change it, enter the new time as four digits."}));
  EXPECT_EQ(dialogue.Patience(), 10s);
  EXPECT_TRUE(dialogue.Key('2').say.empty());
  EXPECT_EQ(dialogue.Patience(), 3s);
  PhoneDialogue::Reply cancel = dialogue.Quiet();
  EXPECT_TRUE(cancel.change);
  EXPECT_FALSE(cancel.time);
  EXPECT_EQ(dialogue.Done(PhoneOutcome{PhoneChange::Cancelled, 1, {}}).say,
            Texts{"Your wake-up call is cancelled. Goodbye."});

  PhoneDialogue typed = Dialogue({kDaily0700});
  typed.Start();
  EXPECT_EQ(Keys(typed, "2130").say, (Texts{"Nine thirty in the evening, every day.",
                                            "Press 1 to confirm, 2 to cancel your wake-up call, or star to start "
                                            "again."}))
      << "the desk's daily order stays daily";
  PhoneDialogue::Reply cancelHere = typed.Key('2');
  EXPECT_TRUE(cancelHere.change);
  EXPECT_FALSE(cancelHere.time);
}

TEST(PhoneDialogueTest, SeveralCallsAreSaidAndCancelledTogether) {
  PhoneDialogue dialogue = Dialogue({kThursday0900, kDaily0700});
  EXPECT_EQ(dialogue.Start().say[1],
            "To cancel them all, press 2. To change the next one, enter its new time as four digits.");
  EXPECT_EQ(Keys(dialogue, "0615").say,
            (Texts{"Tomorrow at six fifteen in the morning.",
                   "Press 1 to confirm, 2 to cancel your wake-up calls, or star to start again."}))
      << "the call said first, for one day, moves to the new time's day";
  EXPECT_TRUE(dialogue.Key('2').change);
  EXPECT_EQ(dialogue.Done(PhoneOutcome{PhoneChange::Cancelled, 2, {}}).say,
            Texts{"Your wake-up calls are cancelled. Goodbye."});
  EXPECT_EQ(dialogue.Done(PhoneOutcome{PhoneChange::NothingToCancel, 0, {}}).say, Texts{kNothingToCancelText})
      << "cancelled by the desk meanwhile";
  EXPECT_EQ(dialogue.Done(std::nullopt).say, Texts{kNotChangedText});
}

// A caller who stops hears "Goodbye." before the hang-up: after the first
// prompt, after two digits, after the read-back; without a call set a 2
// alone is two digits short of a time.
TEST(PhoneDialogueTest, ACallerWhoStopsHearsGoodbye) {
  for (const std::string keys : {"", "06", "0630", "2"}) {
    SCOPED_TRACE(keys);
    PhoneDialogue dialogue = Dialogue({});
    dialogue.Start();
    Keys(dialogue, keys);
    EXPECT_EQ(dialogue.Patience(), 10s);
    PhoneDialogue::Reply quiet = dialogue.Quiet();
    EXPECT_EQ(quiet.say, Texts{kGoodbyeText});
    EXPECT_TRUE(quiet.hangUp);
    EXPECT_FALSE(quiet.change);
    // A key cutting "Goodbye." short: the hang-up soon after, without more.
    EXPECT_TRUE(dialogue.Key('5').say.empty());
    EXPECT_EQ(dialogue.Patience(), 2s);
    PhoneDialogue::Reply over = dialogue.Quiet();
    EXPECT_TRUE(over.say.empty());
    EXPECT_TRUE(over.hangUp);
  }
}

TEST(PhoneDialogueTest, StarStartsAgainAndThreeTimesNotATimeEndsTheCall) {
  PhoneDialogue dialogue = Dialogue({});
  dialogue.Start();
  Keys(dialogue, "18");
  EXPECT_EQ(dialogue.Key('*').say, Texts{kEnterTimeText});
  EXPECT_EQ(Keys(dialogue, "2130").say[0], "Today at nine thirty in the evening.");
  EXPECT_EQ(dialogue.Key('*').say, Texts{kEnterTimeText});
  const char* wrong[] = {"2460", "0790", "9999"};
  for (int i = 0; i < 3; ++i) {
    PhoneDialogue::Reply reply = Keys(dialogue, wrong[i]);
    EXPECT_EQ(reply.say.front(), kNotATimeText);
    EXPECT_EQ(reply.hangUp, i == 2) << wrong[i];
    EXPECT_EQ(reply.say.back(), i == 2 ? kGoodbyeText : kEnterTimeText);
    EXPECT_FALSE(reply.change);
  }
  EXPECT_TRUE(dialogue.Key('1').say.empty());
}

}  // namespace
}  // namespace wkup::voice
