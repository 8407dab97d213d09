#include "voice/phone_dialogue.h"

#include "base/local_time.h"
#include "voice/phone_prompts.h"

namespace wkup::voice {

namespace {

constexpr std::chrono::seconds kSilence{10};    // a caller quiet this long hears "Goodbye."
constexpr std::chrono::seconds kCancelWait{3};  // a 2 alone, nothing after it this long: the cancel
constexpr std::chrono::seconds kOverWait{2};    // the last prompt cut short by a key: the hang-up
constexpr int kTries = 3;                       // times not a time may be entered

}  // namespace

PhoneDialogue::PhoneDialogue(bool allowed, PhoneOrders orders, PhoneOrderDays days, Now now)
    : allowed_(allowed), orders_(std::move(orders)), days_(days), now_(std::move(now)) {}

CivilDate PhoneDialogue::Today() const { return LocalDate(now_()); }

PhoneCall PhoneDialogue::Entered() const { return TimeSetByPhone(digits_, orders_.changed, days_, now_()); }

PhoneDialogue::Reply PhoneDialogue::Start() {
  Reply reply;
  if (!allowed_) {
    step_ = Step::Over;
    reply.say = {kNotAvailableText};
    reply.hangUp = true;
    return reply;
  }
  if (CallsSet())
    reply.say = {IsSetText(orders_.calls, Today()), CancelOfferText(orders_.calls.size())};
  else
    reply.say = {kEnterTimeText};
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::AskAgain(bool notATime) {
  Reply reply;
  digits_.clear();
  step_ = Step::Digits;
  if (notATime) {
    reply.say.push_back(kNotATimeText);
    if (++wrong_ >= kTries) {
      step_ = Step::Over;
      reply.say.push_back(kGoodbyeText);
      reply.hangUp = true;
      return reply;
    }
  }
  reply.say.push_back(kEnterTimeText);
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::Cancel() {
  Reply reply;
  step_ = Step::Over;
  reply.change = true;
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::Key(char key) {
  Reply reply;
  if (step_ == Step::Over) return reply;
  if (key == '*') return AskAgain(false);
  if (step_ == Step::Digits) {
    if (key < '0' || key > '9') return reply;
    digits_ += key;
    if (digits_.size() < 4) return reply;
    if (!ParseClockTime(digits_)) return AskAgain(true);
    step_ = Step::Confirm;
    reply.say = {ReadBackText(Entered(), Today()), ChoicesText(orders_.calls.size())};
    return reply;
  }
  if (key == '2' && CallsSet()) return Cancel();
  if (key == '1') {
    step_ = Step::Over;
    reply.change = true;
    reply.time = digits_;
  }
  return reply;
}

std::chrono::seconds PhoneDialogue::Patience() const {
  if (step_ == Step::Over) return kOverWait;
  if (step_ == Step::Digits && digits_ == "2" && CallsSet()) return kCancelWait;
  return kSilence;
}

PhoneDialogue::Reply PhoneDialogue::Quiet() {
  if (step_ == Step::Digits && digits_ == "2" && CallsSet()) return Cancel();
  Reply reply;
  reply.hangUp = true;
  if (step_ != Step::Over) reply.say = {kGoodbyeText};
  step_ = Step::Over;
  return reply;
}

PhoneDialogue::Reply PhoneDialogue::Done(const std::optional<PhoneOutcome>& outcome) const {
  Reply reply;
  reply.hangUp = true;
  if (!outcome) {
    reply.say = {kNotChangedText};
    return reply;
  }
  switch (outcome->change) {
    case PhoneChange::Added:
    case PhoneChange::Changed: reply.say = {SetDoneText(outcome->set, Today())}; break;
    case PhoneChange::Cancelled: reply.say = {CancelledText(outcome->cancelled)}; break;
    case PhoneChange::NothingToCancel: reply.say = {kNothingToCancelText}; break;
  }
  return reply;
}

PhoneOutcome PhoneDialogue::Trial(const Reply& chosen) const {
  if (!chosen.time) return {PhoneChange::Cancelled, static_cast<int>(orders_.calls.size()), {}};
  return {orders_.changed ? PhoneChange::Changed : PhoneChange::Added, 0, Entered()};
}

}  // namespace wkup::voice
