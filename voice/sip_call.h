// The sip backend: one call placed with baresip, its outcome read from
// baresip's console output.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "voice/outcome.h"
#include "voice/settings.h"

namespace wkup::voice {

// Follows baresip's console output, fed in pieces as they come.
class BaresipOutput {
 public:
  void Feed(std::string_view chunk);

  bool Dialling() const { return dialling_; }
  bool Progress() const { return progress_; }
  bool Established() const { return established_; }
  bool Closed() const { return closed_; }
  const std::string& CloseReason() const { return closeReason_; }
  const std::string& Duration() const { return duration_; }
  const std::string& LastWarning() const { return lastWarning_; }

 private:
  void TakeLine(std::string line);
  std::string pending_;
  bool dialling_ = false;
  bool progress_ = false;
  bool established_ = false;
  bool closed_ = false;
  std::string closeReason_;
  std::string duration_;
  std::string lastWarning_;
};

// The outcome shown by output; timedOut when zfax ended the call.
CallResult Classify(const BaresipOutput& output, bool timedOut, int ringSeconds);

// baresip's "config" and "accounts" files for a call playing audioFile.
std::string BaresipConfig(const Settings& settings, const std::filesystem::path& audioFile);
std::string BaresipAccount(const Settings& settings);

// text with every appearance of secret replaced by "****".
std::string MaskSecret(std::string text, const std::string& secret);

// Calls uri, playing the message file settings.plays times. Fails only
// when baresip cannot be started.
CallResult PlaceSipCall(const Settings& settings, const std::filesystem::path& message,
                        const std::string& uri);

}  // namespace wkup::voice
