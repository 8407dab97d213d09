#include "voice/phone_prompts.h"

#include "base/local_time.h"
#include "voice/message.h"

namespace wkup::voice {

namespace {

constexpr std::size_t kCallsListed = 3;  // IsSetText names these; "and N more" for the others

const char* const kWeekdays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};
const char* const kOrdinals[] = {
    "first",        "second",       "third",          "fourth",        "fifth",        "sixth",
    "seventh",      "eighth",       "ninth",          "tenth",         "eleventh",     "twelfth",
    "thirteenth",   "fourteenth",   "fifteenth",      "sixteenth",     "seventeenth",  "eighteenth",
    "nineteenth",   "twentieth",    "twenty-first",   "twenty-second", "twenty-third", "twenty-fourth",
    "twenty-fifth", "twenty-sixth", "twenty-seventh", "twenty-eighth", "twenty-ninth", "thirtieth",
    "thirty-first"};

std::string TimeWords(const std::string& hhmm) {
  std::optional<ClockTime> clock = ParseClockTime(hhmm);
  return clock ? ClockTimeWords(*clock) : hhmm;
}

// "today", "tomorrow", "on Thursday", "on the third of June".
std::string OnDay(CivilDate day, CivilDate today) {
  int32_t ahead = DayNumber(day) - DayNumber(today);
  std::string words = DayWords(day, today);
  return ahead == 0 || ahead == 1 ? words : "on " + words;
}

std::string Capitalized(std::string text) {
  if (!text.empty() && text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

}  // namespace

const char kNotAvailableText[] = "The wake-up service is not available for this telephone. Goodbye.";
const char kEnterTimeText[] = "Enter the time as four digits.";
const char kNotATimeText[] = "That is not a time of day.";
const char kNothingToCancelText[] = "There is no wake-up call to cancel. Goodbye.";
const char kGoodbyeText[] = "Goodbye.";
const char kNotChangedText[] =
    "Sorry, your wake-up call could not be changed. Please call the front desk. Goodbye.";

std::string DayWords(CivilDate day, CivilDate today) {
  int32_t ahead = DayNumber(day) - DayNumber(today);
  if (ahead == 0) return "today";
  if (ahead == 1) return "tomorrow";
  if (ahead > 1 && ahead < 7) return kWeekdays[(DayNumber(day) % 7 + 11) % 7];  // 1970-01-01 was a Thursday
  std::string words = std::string("the ") + kOrdinals[day.day - 1] + " of " + kMonths[day.month - 1];
  if (day.year != today.year) words += " " + std::to_string(day.year);
  return words;
}

std::string WhenWords(const PhoneCall& call, CivilDate today) {
  const std::string time = TimeWords(call.time);
  if (call.plan.days == OrderDays::Daily) return time + ", every day";
  std::string words = OnDay(call.next, today) + " at " + time;
  if (call.plan.days == OrderDays::Stay && call.next < call.plan.last)
    words += " and every day until " + DayWords(call.plan.last, today);
  return words;
}

std::string IsSetText(const std::vector<PhoneCall>& calls, CivilDate today) {
  if (calls.size() == 1) return "Your wake-up call is set for " + WhenWords(calls.front(), today) + ".";
  std::vector<std::string> named;
  for (std::size_t i = 0; i < calls.size() && i < kCallsListed; ++i) named.push_back(WhenWords(calls[i], today));
  if (calls.size() > kCallsListed) named.push_back(std::to_string(calls.size() - kCallsListed) + " more");
  std::string text = "Your wake-up calls are set for ";
  for (std::size_t i = 0; i < named.size(); ++i)
    text += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
  return text + ".";
}

std::string CancelOfferText(std::size_t calls) {
  return calls == 1 ? "To cancel it, press 2. To change it, enter the new time as four digits."
                    : "To cancel them all, press 2. To change the next one, enter its new time as four digits.";
}

std::string ReadBackText(const PhoneCall& call, CivilDate today) {
  return Capitalized(WhenWords(call, today)) + ".";
}

std::string ChoicesText(std::size_t calls) {
  if (calls == 0) return "Press 1 to confirm, or star to start again.";
  return std::string("Press 1 to confirm, 2 to cancel your wake-up ") + (calls == 1 ? "call" : "calls") +
         ", or star to start again.";
}

std::string SetDoneText(const PhoneCall& call, CivilDate today) {
  return "Your wake-up call is set for " + WhenWords(call, today) + ". Goodbye.";
}

std::string CancelledText(int orders) {
  return orders > 1 ? "Your wake-up calls are cancelled. Goodbye." : "Your wake-up call is cancelled. Goodbye.";
}

}  // namespace wkup::voice
