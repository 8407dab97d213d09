// When an order rings, and in which language: the side store wkupinfo.plan
// beside wkupinfo.dat.
//
// wkupinfo.dat keeps its 105-byte records, its deleted mark and the call
// run's selection unchanged. What a record cannot hold -- the days an order
// rings (once, on one date; or a stay, from a first to a last date) and the
// language it is spoken in -- is an OrderPlan, kept here for each order
// that has one. An order without an entry rings daily in the default
// language, as every order did before.
//
// Identity. An entry names its order by the order's whole 105 bytes, its
// ordinal among the records of the file that hold the same 105 bytes (0 for
// the first in file order) and the count of those records. No record number
// is stored: a purge renumbers the file but keeps each live record's bytes
// and the order of identical records (copies of one record are all kept or
// all dropped), so an entry names the same order after it.
//
// Fingerprints. The store describes one exact record file: the length and
// a 64-bit hash (ContentHash) of its whole records (an incomplete last
// record, an append cut short, holds no order with a plan), with its
// entries ("current"), and the same for the file as it was before the
// change under way ("previous"). A reader hashes the record file it read
// and uses the entries of the generation whose fingerprint is the file's:
// they are then resolved against the very bytes they were written for, and
// each names the one record its writer meant. A file that begins with the
// previous generation's records and holds only some of those the change
// appended (an append cut short by a power cut) has each record where the
// current generation has it: its entries are used by their ordinals, and
// those whose records never landed go.
//
// The protocol of a change. Every change of wkupinfo.dat goes through it:
// the forms' WriteRecord and AppendRecord, AppendRecords, the purge, and the
// write side of records/orders.h. Nothing needs to be done while no store
// exists and no plan is set.
//
//  1. Under the lock that keeps other writers out (RecordWriteLock, or the
//     directory's exclusive lock for the purge) the record file is read
//     whole and its plans resolved as a reader resolves them (below).
//  2. The new record file is made in memory, and with it the plans by
//     record number: a record changed in place keeps its plan unless it is
//     now deleted (by either deleted rule); a purge carries each kept
//     record's plan to its new number; appended records get the plans they
//     are given (none by the forms).
//  3. The new store is written whole by the protocol of base/replace_file.h
//     (a rename, or in the shared layout the copy in place with its redo
//     file, wkupinfo.plan.redo): current = the new file's fingerprint and
//     entries, previous = the old file's. Only then
//  4. is the record file changed (in place, appended to, or replaced) and
//     flushed to disk.
//
// A kill or a power cut between 3 and the end of 4 leaves the old record
// file beside a store whose previous generation is its own. Readers read
// the record file and then the store under a shared lock on the record file,
// which a writer holds exclusively from 1 to 4, so they never see a store
// for a later file. Before the store is read, an unfinished copy in place
// of it is finished, as the record file's is (FinishRecordFileReplacement).
//
// Mismatch. A record file of neither fingerprint was changed by something
// that does not keep the store (an older program still running, an editor,
// a restore of one file, a change of several records cut short). Then an
// entry is used only where its 105 bytes are in the file as many times as
// when it was written (its ordinal then names the same copy), from the
// current generation, else the previous one. Every other entry is
// "unmatched": applied to no order -- never to a record of other bytes --,
// kept by the next change, and reported with the mismatch by wkup-orders
// check (exit 2) and status (warning) until the desk drops them
// (check --forget-unmatched) or their last day has passed.
//
// Damage. A store that is not whole (its magic, version, lengths or the
// hash of its bytes) is damaged: none of it is used (every order rings
// daily), check and status report it, the forms and the purge leave it as
// it is, and a change of plans through records/orders.h is refused until it
// is moved away.
//
// A store whose generations and unmatched list hold no entry is removed by
// the next change (or written empty where the directory does not allow it).
//
// Format, little-endian:
//   "wkupplan", u32 version (1)
//   current:   u64 length, u64 hash, u32 count, count entries
//   previous:  u64 length, u64 hash, u32 count and count entries; or
//              0xffffffff: the current's entries; or 0xfffffffe, u32 count
//              and the indices (u32, ascending) of the current's entries
//              it lacks, u32 count and the entries it has besides
//   unmatched: u32 count, count entries
//   u64 ContentHash of all the bytes before it
// entry: the 105 record bytes, u16 ordinal, u16 copies, u8 days (0 daily,
//   1 once, 2 stay), i32 first, i32 last (DayNumber), u8 length and the
//   bytes of the language code.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/civil_date.h"
#include "records/record.h"
#include "records/record_file.h"

namespace wkup {

constexpr const char* kOrderPlanFileName = "wkupinfo.plan";

// The longest language code ("en", "pt-br", "zh-yue").
constexpr std::size_t kLanguageCodeMax = 15;
// text as a language code (BCP 47's shape: 2 or 3 letters, then subtags of
// 1 to 8 letters or digits after "-"), in lower case; nothing for text of
// another shape.
std::optional<std::string> LanguageCode(std::string_view text);

enum class OrderDays : uint8_t { Daily, Once, Stay };

struct OrderPlan {
  OrderDays days = OrderDays::Daily;
  CivilDate first{};     // Once: its day; Stay: the first day
  CivilDate last{};      // Once: the same day; Stay: the last day
  std::string language;  // a LanguageCode, "" for the default voice

  static OrderPlan Once(CivilDate day, std::string language = "");
  static OrderPlan Stay(CivilDate first, CivilDate last, std::string language = "");
  // Daily in the default language: no entry in the store.
  bool IsDefault() const { return days == OrderDays::Daily && language.empty(); }
  bool RingsOn(CivilDate day) const;
  // The order's last day, after whose call it is marked deleted; none for
  // a daily order.
  std::optional<CivilDate> LastDay() const;
  // "daily", "once 2026-12-21", "2026-12-21 to 2026-12-24".
  std::string DaysText() const;
  bool operator==(const OrderPlan&) const = default;
};

// The day whose call the wake-up time is at now: the date of the nearest
// moment of that time of day (within 12 hours, as the dialer dates a
// call); today's date for a time that is not "hhmm".
CivilDate CallDay(std::string_view wakeTime, std::time_t now);
// The day of the message WKUPhhmm.zvd's call at now (as CallDay).
CivilDate MessageCallDay(std::string_view message, std::time_t now);

// How the store was found beside the record file it was read with.
enum class PlanMatch {
  NoStore,     // no wkupinfo.plan: every order daily
  Current,     // written for this record file
  Previous,    // written for the change after it, which did not reach it
  ByContents,  // for another record file: entries used by their bytes
  Damaged,     // not whole: nothing used
};

// An entry of the store that names no record of the file.
struct UnmatchedPlan {
  WakeupRecord record{};  // the bytes it was written for
  OrderPlan plan;
};

// The plans of the record file as it was read, by record number.
struct OrderPlans {
  PlanMatch match = PlanMatch::NoStore;
  std::string damage;  // why the store is Damaged
  std::map<int32_t, OrderPlan> byRecord;
  std::vector<UnmatchedPlan> unmatched;
  // The store's fingerprint of the record file it was written for, and the
  // file's, for a report of a mismatch.
  uint64_t storeLength = 0, storeHash = 0, fileLength = 0, fileHash = 0;

  const OrderPlan& Of(int32_t recordNumber) const;
};

// Calls visit with every whole record of wkupinfo.dat in the current
// directory (live or deleted, as ForEachOrder does) and its plan, until
// visit returns false; returns the plans. Read under the directory's shared
// lock and a shared lock on the record file, the store after the file.
OrderPlans ForEachPlannedOrder(const std::function<bool(const Order&, const OrderPlan&)>& visit,
                               IncompleteRecord incomplete = IncompleteRecord::Skip);
// The plans alone.
OrderPlans ReadOrderPlans();

// The plans of the record file for a reader of the numbered file 1 (the
// call run): read once, and again whenever the store or the record file
// was changed since (their identity, length or change time).
class OrderPlanCache {
 public:
  const OrderPlan& Of(int32_t recordNumber);

 private:
  struct Stamp {
    bool there = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t changed = 0;  // ns
    bool operator==(const Stamp&) const = default;
  };
  static Stamp StampOf(const char* name);
  bool read_ = false;
  Stamp store_, records_;
  OrderPlans plans_;
};

}  // namespace wkup
