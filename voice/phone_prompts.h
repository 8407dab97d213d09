// What a caller to the account hears (self_service): every text of the
// dialogue, and the words for a call's time and days, in one place.
#pragma once

#include <string>
#include <vector>

#include "base/civil_date.h"
#include "voice/phone_orders.h"

namespace wkup::voice {

extern const char kNotAvailableText[];
extern const char kEnterTimeText[];
extern const char kNotATimeText[];
extern const char kNothingToCancelText[];
extern const char kGoodbyeText[];
extern const char kNotChangedText[];

// "today", "tomorrow", "Thursday" within the week, else "the third of
// June" (with the year when it is not today's).
std::string DayWords(CivilDate day, CivilDate today);

// When the call rings, said from today: "tomorrow at six thirty in the
// morning", "six thirty in the morning, every day", "today at seven
// o'clock in the morning and every day until Thursday".
std::string WhenWords(const PhoneCall& call, CivilDate today);

// "Your wake-up call is set for tomorrow at ...", or for several, "Your
// wake-up calls are set for ... and ...".
std::string IsSetText(const std::vector<PhoneCall>& calls, CivilDate today);
// After IsSetText: how to cancel them (2 alone) or change the next one.
std::string CancelOfferText(std::size_t calls);
// The time entered, read back: "Tomorrow at six thirty in the morning."
std::string ReadBackText(const PhoneCall& call, CivilDate today);
// After the read-back: 1, * and, where calls are set, 2 to cancel them.
std::string ChoicesText(std::size_t calls);
std::string SetDoneText(const PhoneCall& call, CivilDate today);
// "Your wake-up call is cancelled. Goodbye.", or "calls are" for several.
std::string CancelledText(int orders);

}  // namespace wkup::voice
