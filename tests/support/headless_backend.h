// The backend of in-process tests and the headless driver: a virtual clock,
// keys from a script, and the tones kept for reading. Waiting for a key when
// the script has none left fails with FailureKind::NoInput.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"

namespace wkup {

class HeadlessBackend : public ConsoleBackend {
 public:
  struct ToneEvent {
    int frequency;
    double ticks;
    int64_t at;
  };

  // Keys typed by the operator: each arrives when the program next waits for
  // a key with an empty buffer, one at a time.
  void Type(std::string_view characters);
  void Key(int16_t keyCode);
  void Keys(std::initializer_list<int16_t> keyCodes);
  // A key that arrives at a virtual time (nanoseconds), whatever the
  // program is doing then.
  void KeyAt(int64_t at, int16_t keyCode);

  void SetMonochrome(bool monochrome) { monochrome_ = monochrome; }
  void SetNow(int64_t now) { now_ = now; }
  // Called each time the program waits for a key, before the next one comes.
  void OnKeyWait(std::function<void(const Console&)> hook) { onKeyWait_ = std::move(hook); }
  // Called each time the program shows the screen before another wait.
  void OnShow(std::function<void(const Console&)> hook) { onShow_ = std::move(hook); }

  const std::vector<ToneEvent>& Tones() const { return tones_; }
  std::size_t PendingKeys() const { return typed_.size() - nextTyped_ + timed_.size(); }
  int KeyWaits() const { return keyWaits_; }

  int64_t Now() override { return now_; }
  void Wait(Console& console, int64_t deadline, WaitFor what) override;
  void Drain(Console& console) override;
  void Show(Console& console) override;
  void Tone(int frequency, double ticks) override;
  bool Monochrome() override { return monochrome_; }

 private:
  struct TimedKey {
    int64_t at;
    std::string text;
  };
  void DeliverDue(Console& console);

  int64_t now_ = 0;
  bool monochrome_ = false;
  std::vector<std::string> typed_;
  std::size_t nextTyped_ = 0;
  std::vector<TimedKey> timed_;
  std::vector<ToneEvent> tones_;
  std::function<void(const Console&)> onKeyWait_;
  std::function<void(const Console&)> onShow_;
  int keyWaits_ = 0;
};

}  // namespace wkup
