#include "pms/apply.h"

#include <algorithm>
#include <cstring>

#include "base/call_line.h"
#include "base/cp437.h"
#include "base/escape.h"
#include "base/failure.h"
#include "base/message_name.h"
#include "base/small_file.h"
#include "base/text.h"
#include "pms/values.h"
#include "records/live_orders.h"

namespace wkup::pms {

namespace {

// One line in calls.log for an order the PMS changed, as the voice program
// writes its lines: the message, the number, the event and the guest's name.
void LogChange(const WakeupRecord& record, const std::string& event, std::time_t now, std::vector<Note>& notes) {
  std::string line = CallLineText(now, MessageName::OfWakeTime(kWakeTimeField.Of(record)).File(),
                                  PhoneText(record), event, TrimRight(kNameField.Of(record)));
  try {
    AppendToSmallFile(kCallLogName, line + "\n", kCallLogMode);
  } catch (const Failure& failure) {
    notes.push_back({true, EscapeText(failure.what())});
  }
}

// The room a record names and its telephone; why not, when it has none.
struct Room {
  std::string number;
  std::string telephone;
  std::string refusal;  // empty when the room may be applied to
};

Room RoomOf(const Settings& settings, const Record& record, const char* field = "RN") {
  Room room;
  std::optional<std::string_view> given = record.Get(field);
  if (!given || given->empty()) {
    room.refusal = std::string("no room (") + field + ")";
    return room;
  }
  if (!IsRoomNumber(*given)) {
    room.refusal = "\"" + EscapeText(*given) + "\" is no room number";
    return room;
  }
  room.number = std::string(*given);
  RoomTelephone telephone = TelephoneOf(settings, room.number);
  if (telephone.refusal == RoomRefusal::Unknown)
    room.refusal = "room " + room.number + " is unknown (no telephone)";
  if (telephone.refusal == RoomRefusal::NotAllowed)
    room.refusal = "room " + room.number + " is not allowed (rooms)";
  room.telephone = telephone.telephone;
  return room;
}

WakeupRecord NewOrder(const std::string& name, const std::string& telephone, const ClockTime& time,
                      const std::string& room) {
  WakeupRecord record{};
  for (const RecordField& field : kRecordFields) field.Store(record, "");
  kNameField.Store(record, name);
  kPhoneField.Store(record, telephone);
  kWakeTimeField.Store(record, WakeTimeText(time));
  kAddressField.Store(record, "Room " + room);
  return record;
}

bool IsDigits(std::string_view text) {
  return !text.empty() && text.size() <= 6 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// WA with AS UR for a request, echoing its room, date and time where they
// are what such fields hold.
Record Unprocessed(const Record& request) {
  Record answer{"WA", {}};
  for (const char* id : {"RN", "DA", "TI"})
    if (std::optional<std::string_view> value = request.Get(id))
      if (id[0] == 'R' ? IsRoomNumber(*value) : IsDigits(*value)) answer.Add(id, *value);
  answer.Add("AS", "UR");
  return answer;
}

class Applier {
 public:
  Applier(const Settings& settings, State& state, const Record& record, std::time_t now)
      : settings_(settings), state_(state), record_(record), now_(now) {}

  Applied Run() {
    const std::string& type = record_.type;
    try {
      if (type == "GI")
        CheckIn();
      else if (type == "GO")
        CheckOut();
      else if (type == "GC")
        Change();
      else if (type == "WR")
        Request();
      else if (type == "WC")
        Clear();
      else
        Done("a " + type + " record is not one wkup takes: ignored");
    } catch (const Failure& failure) {
      Refuse("not applied: " + EscapeText(failure.what()));
    }
    return std::move(applied_);
  }

 private:
  // Notes hold the PMS's text only escaped (Shown).
  void Done(const std::string& text) { applied_.notes.push_back({false, record_.type + Where() + text}); }
  // Refused: said, and a WR or WC answered UR.
  void Refuse(const std::string& text) {
    applied_.notes.push_back({true, record_.type + Where() + text});
    if (record_.type == "WR" || record_.type == "WC") applied_.answer = Unprocessed(record_);
  }
  std::string Where() const { return room_.empty() ? ": " : " room " + room_ + ": "; }
  static std::string Shown(std::string_view text) { return "\"" + EscapeText(text) + "\""; }
  static std::string ShownName(const std::string& cp437) { return EscapeText(Cp437ToUtf8(cp437)); }

  // The room of field, or refused.
  std::optional<Room> Allowed(const char* field = "RN") {
    Room room = RoomOf(settings_, record_, field);
    if (room_.empty()) room_ = room.number;
    if (!room.refusal.empty()) {
      Refuse(room.refusal);
      return std::nullopt;
    }
    return room;
  }

  // The guest's name and language from GN and GL, over what was kept.
  void TakeGuest(Guest& guest) {
    if (std::optional<std::string_view> name = record_.Get("GN"))
      guest.name = DecodeText(*name, settings_.charset);
    if (std::optional<std::string_view> code = record_.Get("GL"); code && !code->empty()) {
      std::optional<std::string> language = LanguageOf(settings_, *code);
      if (!language) Done(Shown(*code) + " is no language code: the default voice");
      guest.language = language.value_or("");
    }
    for (auto [id, date] : {std::pair{"GA", &guest.arrival}, std::pair{"GD", &guest.departure}})
      if (std::optional<std::string_view> value = record_.Get(id)) {
        std::optional<CivilDate> day = ParseDate(*value);
        *date = day ? IsoDateText(*day) : "";
      }
  }

  void CheckIn() {
    std::optional<Room> room = Allowed();
    if (!room) return;
    Guest guest;
    TakeGuest(guest);
    state_.guests[room->number] = guest;
    Done("checked in" + std::string(guest.name.empty() ? "" : " (" + ShownName(guest.name) + ")") +
         (guest.language.empty() ? "" : ", language " + guest.language));
  }

  void CheckOut() {
    std::optional<Room> room = Allowed();
    if (!room) return;
    std::vector<LiveOrder> cancelled;
    EditOrders([&](OrderEdit& edit) {
      cancelled = edit.LiveFor(room->telephone);
      for (const LiveOrder& order : cancelled) edit.Cancel(order);
    });
    for (const LiveOrder& order : cancelled)
      LogChange(order.record, "cancelled by the PMS: check-out of room " + room->number, now_, applied_.notes);
    std::erase_if(state_.wakeUps, [&](const WakeUp& wakeUp) { return wakeUp.room == room->number; });
    state_.guests.erase(room->number);
    Done("checked out, " + Count(cancelled.size()) + " cancelled");
  }

  static std::string Count(std::size_t orders) {
    return std::to_string(orders) + (orders == 1 ? " order" : " orders");
  }

  void Change() {
    if (!record_.Get("RO")) return ChangeGuest();
    std::optional<Room> from = Allowed("RO");
    if (!from) return;
    std::optional<Room> to = Allowed("RN");
    if (!to) return;
    Guest guest = state_.guests.count(from->number) ? state_.guests[from->number] : Guest{};
    TakeGuest(guest);
    std::vector<LiveOrder> moved = ChangeOrders(from->telephone, to->telephone, guest);
    for (const LiveOrder& order : moved)
      LogChange(order.record, "moved by the PMS: room " + from->number + " to room " + to->number, now_,
                applied_.notes);
    for (WakeUp& wakeUp : state_.wakeUps)
      if (wakeUp.room == from->number) {
        wakeUp.room = to->number;
        wakeUp.telephone = to->telephone;
      }
    state_.guests.erase(from->number);
    state_.guests[to->number] = guest;
    Done("moved to room " + to->number + ", " + Count(moved.size()));
  }

  void ChangeGuest() {
    std::optional<Room> room = Allowed();
    if (!room) return;
    Guest& guest = state_.guests[room->number];
    TakeGuest(guest);
    std::vector<LiveOrder> changed = ChangeOrders(room->telephone, room->telephone, guest);
    for (const LiveOrder& order : changed)
      LogChange(order.record, "changed by the PMS: the guest's data", now_, applied_.notes);
    Done("the guest's data changed, " + Count(changed.size()));
  }

  // The live orders of telephone from moved to to, with the guest's name and
  // language where the record gave them; the orders as they are now.
  std::vector<LiveOrder> ChangeOrders(const std::string& from, const std::string& to, const Guest& guest) {
    std::vector<LiveOrder> changed;
    const bool named = record_.Get("GN").has_value(), spoken = record_.Get("GL").has_value();
    EditOrders([&](OrderEdit& edit) {
      changed.clear();
      for (const LiveOrder& order : edit.LiveFor(from)) {
        LiveOrder now = order;
        if (from != to) kPhoneField.Store(now.record, to);
        if (named && !guest.name.empty()) kNameField.Store(now.record, guest.name);
        if (spoken) now.plan.language = guest.language;
        if (std::memcmp(&now.record, &order.record, sizeof now.record) == 0 && now.plan == order.plan) continue;
        edit.Change(order, now.record, now.plan);
        changed.push_back(now);
      }
    });
    return changed;
  }

  // The request's date and time, or refused.
  bool When(CivilDate& date, ClockTime& time) {
    std::optional<std::string_view> da = record_.Get("DA"), ti = record_.Get("TI");
    std::optional<CivilDate> day = da ? ParseDate(*da) : std::nullopt;
    std::optional<ClockTime> clock = ti ? ParseTime(*ti) : std::nullopt;
    if (!day) {
      Refuse(da ? "the date " + Shown(*da) + " does not exist (YYMMDD)" : "no date (DA)");
    } else if (!clock) {
      Refuse(ti ? "the time " + Shown(*ti) + " is no time of day (HHMM)" : "no time (TI)");
    } else {
      date = *day;
      time = *clock;
    }
    return day && clock;
  }

  static bool Matches(const LiveOrder& order, CivilDate date, const ClockTime& time) {
    return kWakeTimeField.Of(order.record) == WakeTimeText(time) && order.plan.days == OrderDays::Once &&
           order.plan.first == date;
  }

  void Request() {
    std::optional<Room> room = Allowed();
    if (!room) return;
    CivilDate date;
    ClockTime time;
    if (!When(date, time)) return;
    if (LocalMoment(date, time.hour, time.minute) < now_) return Refuse(MomentText(date, time) + " has passed");
    const Guest guest = state_.guests.count(room->number) ? state_.guests[room->number] : Guest{};
    const std::string name = guest.name.empty() ? "ROOM " + room->number : guest.name;
    WakeupRecord order = NewOrder(name, room->telephone, time, room->number);
    bool added = false;
    EditOrders([&](OrderEdit& edit) {
      std::vector<LiveOrder> live = edit.LiveFor(room->telephone);
      added = std::none_of(live.begin(), live.end(), [&](const LiveOrder& o) { return Matches(o, date, time); });
      if (added) edit.Append(order, OrderPlan::Once(date, guest.language));
    });
    const std::string when = MomentText(date, time);
    if (added)
      LogChange(order, "set by the PMS: once on " + IsoDateText(date) + ", room " + room->number, now_,
                applied_.notes);
    WakeUp wakeUp{room->number,    date, time, std::string(*record_.Get("DA")), std::string(*record_.Get("TI")),
                  room->telephone, false};
    auto same = [&](const WakeUp& w) {
      return w.room == wakeUp.room && w.date == date && w.time.MinuteOfDay() == time.MinuteOfDay();
    };
    if (std::none_of(state_.wakeUps.begin(), state_.wakeUps.end(), same)) state_.wakeUps.push_back(wakeUp);
    Done(added ? "wake-up set for " + when : "wake-up for " + when + " was set already");
  }

  void Clear() {
    std::optional<Room> room = Allowed();
    if (!room) return;
    std::optional<std::string_view> da = record_.Get("DA"), ti = record_.Get("TI");
    std::optional<CivilDate> date = da && !da->empty() ? ParseDate(*da) : std::nullopt;
    std::optional<ClockTime> time = ti ? ParseTime(*ti) : std::nullopt;
    if (da && !da->empty() && !date) return Refuse("the date " + Shown(*da) + " does not exist (YYMMDD)");
    if (!time) return Refuse(ti ? "the time " + Shown(*ti) + " is no time of day (HHMM)" : "no time (TI)");
    // Only the orders the requests made: once, at that time, on that date
    // or, without DA, on any.
    auto ours = [&](const LiveOrder& order) {
      return kWakeTimeField.Of(order.record) == WakeTimeText(*time) && order.plan.days == OrderDays::Once &&
             (!date || order.plan.first == *date);
    };
    std::vector<LiveOrder> cancelled;
    EditOrders([&](OrderEdit& edit) {
      cancelled.clear();
      for (const LiveOrder& order : edit.LiveFor(room->telephone))
        if (ours(order)) {
          edit.Cancel(order);
          cancelled.push_back(order);
        }
    });
    for (const LiveOrder& order : cancelled)
      LogChange(order.record, "cancelled by the PMS: wake-up clear, room " + room->number, now_, applied_.notes);
    std::erase_if(state_.wakeUps, [&](const WakeUp& w) {
      return w.room == room->number && w.time.MinuteOfDay() == time->MinuteOfDay() && (!date || w.date == *date);
    });
    Done("wake-up at " + WakeTimeText(*time).insert(2, ":") + " cleared, " + Count(cancelled.size()) +
         " cancelled");
  }

  const Settings& settings_;
  State& state_;
  const Record& record_;
  std::time_t now_;
  std::string room_;
  Applied applied_;
};

// The value of field id in a body that is no record: "|ID...|".
std::optional<std::string> FieldIn(std::string_view body, std::string_view id) {
  const std::string key = "|" + std::string(id);
  std::size_t at = body.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = body.substr(at + key.size());
  return std::string(value.substr(0, value.find('|')));
}

}  // namespace

Applied ApplyRecord(const Settings& settings, State& state, const Record& record, std::time_t now) {
  return Applier(settings, state, record, now).Run();
}

std::optional<Record> AnswerToBroken(std::string_view body) {
  if (body.substr(0, 3) != "WR|" && body.substr(0, 3) != "WC|") return std::nullopt;
  std::optional<std::string> room = FieldIn(body, "RN");
  if (!room || !IsRoomNumber(*room)) return std::nullopt;
  Record request{std::string(body.substr(0, 2)), {}};
  for (const char* id : {"RN", "DA", "TI"})
    if (std::optional<std::string> value = FieldIn(body, id)) request.Add(id, *value);
  return Unprocessed(request);
}

}  // namespace wkup::pms
