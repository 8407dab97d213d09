// One caller's way through the prompts of a call to the account
// (self_service): what each key, and each silence, makes the caller hear.
#pragma once

#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "voice/phone_orders.h"
#include "voice/settings.h"

namespace wkup::voice {

class PhoneDialogue {
 public:
  struct Reply {
    std::vector<std::string> say;  // texts, in order
    bool hangUp = false;           // after saying them (at once when there are none)
    bool change = false;           // apply: set (time) or cancel (no time)
    std::optional<std::string> time;
  };
  using Now = std::function<std::time_t()>;

  // allowed: the caller may set a call; orders: the telephone's, as read
  // when the call came; days: self_service_orders.
  PhoneDialogue(
      bool allowed, PhoneOrders orders, PhoneOrderDays days, Now now = [] { return std::time(nullptr); });
  Reply Start();
  Reply Key(char key);
  // How long the caller may be quiet now (after a prompt has been heard or
  // a key pressed) before Quiet.
  std::chrono::seconds Patience() const;
  // The caller was quiet for Patience: a 2 alone with a call set cancels;
  // otherwise "Goodbye." and the hang-up.
  Reply Quiet();
  // What to say once the change was made; none: it failed.
  Reply Done(const std::optional<PhoneOutcome>& outcome) const;
  // What the choice of Reply would do, for a trial that stores nothing.
  PhoneOutcome Trial(const Reply& chosen) const;

 private:
  enum class Step { Digits, Confirm, Over };
  Reply AskAgain(bool notATime);
  Reply Cancel();
  PhoneCall Entered() const;
  bool CallsSet() const { return !orders_.calls.empty(); }
  CivilDate Today() const;

  bool allowed_;
  PhoneOrders orders_;
  PhoneOrderDays days_;
  Now now_;
  Step step_ = Step::Digits;
  std::string digits_;
  int wrong_ = 0;
};

}  // namespace wkup::voice
