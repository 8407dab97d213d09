// pms.conf in the data directory: how wkup-pms reaches the PMS and which
// telephone rings for a room. One "key = value" a line:
//
//   listen = 192.0.2.5:5010      the PMS connects here (an address, never
//                                taken for granted), or
//   connect = pms.example:5010   wkup connects to the PMS
//   allow = 192.0.2.10 10.1.0.0/16   the peers that may be the PMS
//   telephone = same             the room's number is its telephone's;
//               prefix 80        "80" and the room number; or
//               table            the table of "room ROOM = NUMBER" lines
//   room 101 = 2101              a line of the table
//   rooms = 101-180 201-280 PH1  the rooms the PMS may set calls for
//                                (default: every room with a telephone)
//   charset = utf-8              the PMS's text: utf-8, cp437, latin1, cp1252
//   language EA = en             the PMS's language code EA is our en
//   alive_seconds = 60           the link-alive period
//   answer_minutes = 240         how long a call's end is waited for
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pms/net.h"
#include "pms/values.h"

namespace wkup::pms {

constexpr const char* kSettingsName = "pms.conf";

enum class Role { Listen, Connect };
enum class TelephoneRule { Same, Prefix, Table };

// One entry of rooms: a single room, or low-high of numeric rooms.
struct RoomSpan {
  std::string low;
  std::string high;  // empty: the single room low
};

struct Settings {
  Role role = Role::Listen;
  HostPort endpoint;
  std::vector<AddressRange> allow;
  std::vector<std::string> allowText;  // as written, for the logs
  TelephoneRule rule = TelephoneRule::Same;
  std::string prefix;
  std::map<std::string, std::string> table;  // room: telephone
  std::vector<RoomSpan> rooms;
  Charset charset = Charset::Utf8;
  std::map<std::string, std::string> languages;  // the PMS's code: ours
  int aliveSeconds = 60;
  int answerMinutes = 240;
};

// The settings of text; fails as "FILE:LINE: reason" (or "FILE: reason"
// for what is missing).
Settings ParseSettings(std::string_view text, const std::string& fileName);
// DIR/pms.conf, read when nobody but root and this user could have
// written it; a missing file fails with the reason.
Settings LoadSettings(const std::filesystem::path& dataDir);

// Why a room gets no call: the rule gives it no telephone (an unknown
// room), or rooms leaves it out (a room not allowed).
enum class RoomRefusal { None, Unknown, NotAllowed };
struct RoomTelephone {
  RoomRefusal refusal = RoomRefusal::None;
  std::string telephone;  // as the orders store it, when refusal is None
};
RoomTelephone TelephoneOf(const Settings& settings, std::string_view room);

// Whether a peer may be the PMS: in the allow list, or, without one when
// wkup connects, the address connected to.
bool PeerAllowed(const Settings& settings, const sockaddr_storage& peer);

// Our language code for the PMS's: from the table, else the PMS's code as
// records/order_plans.h's LanguageCode takes it ("de", "pt-br"); nothing
// for a code of another shape.
std::optional<std::string> LanguageOf(const Settings& settings, std::string_view code);

}  // namespace wkup::pms
