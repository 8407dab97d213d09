// zfax's settings: a commented "key = value" file beside the program.
#pragma once

#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "voice/admission.h"
#include "voice/backend.h"

namespace wkup::voice {

// The built-in snooze offer; {minutes} becomes snooze_minutes ("1 minute").
inline constexpr char kDefaultSnoozeText[] = "Press 5 to be called again in {minutes} minutes.";

// What calls in one more language say (message_text.CODE, voice.CODE, ...);
// a text not given is empty.
struct LanguageTexts {
  std::string voice;
  std::string messageText;
  std::string acknowledgeText;
  std::string snoozeText;

  bool operator==(const LanguageTexts&) const = default;
};

// How the SIP user agent reaches the registrar or PBX ("transport").
enum class SipTransport { Udp, Tls };

// Whether calls' audio is SRTP ("media_encryption"; with transport = tls only).
enum class MediaEncryption {
  Srtp,      // SRTP or no call
  Optional,  // SRTP where the far end takes it, else RTP
  None,      // RTP
};

// The days of a wake-up call a guest sets by telephone ("self_service_orders").
enum class PhoneOrderDays {
  Once,   // the next occurrence of its time only
  Daily,  // every day until cancelled
};

struct Settings {
  CallBackend backend = CallBackend::Log;
  std::filesystem::path messages;  // directory of the .zvd files
  std::string messageText = "Good morning. This is your wake-up call. {time}";
  std::string voice = "en";  // espeak-ng voice
  std::string sipUri;        // holds {number}
  int ringSeconds = 30;
  int plays = 3;
  bool acknowledge = false;  // a call counts only when a key is pressed
  std::string acknowledgeText = "Please press any key on your telephone.";
  std::string snoozeText = kDefaultSnoozeText;  // the offer made with snooze_minutes
  std::string language = "en";                  // the language of the texts above and of voice
  std::map<std::string, LanguageTexts> languages;  // the texts of other languages, by code
  int keyWaitSeconds = 5;  // the line stays up this long after the last request for a key
  std::string callerName = "Wake-up call";
  std::string callerNumber;
  int retries = 3;
  int retrySeconds = 540;
  std::filesystem::path spool = "/var/spool/asterisk/outgoing";
  std::string channel = "SIP/{number}";
  std::string account;                          // sip:user@domain
  std::string authUser;                         // digest login name, when not the account's user
  std::string registrar;                        // sip:host[:port]
  std::string password;                         // never logged or printed
  std::filesystem::path passwordFile;           // holds the password; read by the dialer only
  std::string interface;                        // network interface or address for SIP
  int channels = 4;                             // calls the dialer places at once
  int lateMinutes = 15;                         // a call later than this past its time is missed
  std::vector<std::string> onMissed;            // program and arguments run for a call not answered
  int snoozeMinutes = 0;                        // 5 during a call: called again this much later; 0: no snooze
  int snoozeLimit = 1;                          // snoozes of one call
  std::vector<std::string> escalate;            // desk numbers called, in turn, for a call that woke nobody
  int escalateRounds = 2;                       // times the list is gone through
  int escalateRetrySeconds = 20;                // a busy desk number is called again this much later
  bool selfService = false;                     // calls to the account set wake-up calls
  std::vector<std::string> selfServiceNumbers;  // "100-199", "1**", "5550101": who may
  int selfServiceChannels = 4;                  // calls to the account at once; more are busy (486)
  CallerIdentity selfServiceIdentity = CallerIdentity::From;  // whose number a caller has
  PhoneOrderDays selfServiceOrders = PhoneOrderDays::Once;     // the days of a call set by telephone
  SipTransport transport = SipTransport::Udp;
  std::filesystem::path tlsCa;           // the CAs the registrar's certificate is checked against; empty: the system's
  std::filesystem::path tlsCertificate;  // the client certificate (PEM), optional
  std::filesystem::path tlsKey;          // its private key (PEM), readable by its owner only
  std::string tlsCaPem, tlsCertificatePem, tlsKeyPem;  // the files' contents, read by the dialer only
  MediaEncryption mediaEncryption = MediaEncryption::Optional;

  bool operator==(const Settings&) const = default;
};

// Whether a call lateBy seconds after its time is past late_minutes.
// Counted in whole minutes, as the schedule counts the minutes it still
// calls: a minute it catches up late_minutes back is placed, and a call
// within its own minute is on time with late_minutes = 0.
bool PastLateMinutes(const Settings& settings, std::time_t lateBy);
// The most seconds after its time a call may start and still be placed.
std::time_t LatestOnTime(const Settings& settings);

// Every key zfax.conf may set, in alphabetical order; besides them, the
// keys of kLanguageKeys followed by a language code ("message_text.fr").
std::vector<std::string> SettingKeys();
inline constexpr const char* kLanguageKeys[] = {"acknowledge_text", "message_text", "snooze_text", "voice"};

// Whether code names a language: 2 to 8 small letters, digits or "-",
// a letter first ("fr", "pt-br").
bool IsLanguageCode(const std::string& code);

// Defaults, with the messages directory set to ownDir.
Settings DefaultSettings(const std::filesystem::path& ownDir);

// Reads ownDir/zfax.conf; a missing file gives the defaults. A bad line
// fails with "FILE:LINE: ..." naming the key, never quoting its value.
Settings LoadSettings(const std::filesystem::path& ownDir);

// LoadSettings, with the password read from password_file and the TLS
// files (tls_ca, tls_certificate, tls_key) read: for the dialer and the
// test call, which register. The call run that only hands calls over never
// reads them. The password file and the key must be readable by their
// owner only, who is root or this user, in a directory nobody else writes;
// the CA and the certificate must be files nobody else could have written.
Settings LoadDialerSettings(const std::filesystem::path& ownDir);

// Parses settings text; fileName is used in failure reasons.
Settings ParseSettings(const std::string& text, const std::string& fileName, const std::filesystem::path& ownDir);

}  // namespace wkup::voice
