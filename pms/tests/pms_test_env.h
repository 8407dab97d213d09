// wkup-pms as a process in a fresh data directory, with a PMS of the tests'
// own (tests/tools/pms_peer.h) on the other end of its link.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/subprocess.h"
#include "records/live_orders.h"
#include "tests/support/test_env.h"
#include "tests/tools/pms_peer.h"

namespace wkup::pms::testing {

using wkup::testing::PmsPeer;
using wkup::testing::PmsRecord;

constexpr std::chrono::seconds kWait{20};

// A port of 127.0.0.1 that nothing listens on now.
uint16_t FreePort();

// YYMMDD and HHMM of a moment, as a PMS writes them.
std::string DateField(std::time_t when);
std::string TimeField(std::time_t when);

class PmsServiceTest : public wkup::testing::DataDirTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // pms.conf: listen on port for 127.0.0.1, a 2 s link alive, room R's
  // telephone 55R, and extra.
  void Configure(const std::string& extra = "");
  // Starts wkup-pms DIR; its standard error is gathered into Journal.
  void Start();
  // SIGTERM and the end, within a bound; its exit status.
  int Stop();
  // Its end by itself, within a bound; its exit status.
  int Exit();
  std::string Journal();
  // Waits until the journal holds text.
  bool JournalSays(const std::string& text, std::chrono::seconds timeout = kWait);

  // The PMS connected and the link up.
  void Link();
  // A wake-up request, as the PMS sends it.
  static std::string Request(const std::string& room, std::time_t when);

  std::vector<LiveOrder> OrdersOf(const std::string& telephone) const { return FindLiveOrders(telephone); }
  // Appends a line to calls.log as the dialer writes it: stamped at, for the
  // message of when's time and the telephone.
  void CallLine(std::time_t at, std::time_t when, const std::string& telephone, const std::string& event);

  uint16_t port = 0;
  PmsPeer pms;
  std::unique_ptr<Subprocess> service;

 private:
  void Gather();
  std::thread gatherer_;
  std::mutex mutex_;
  std::string journal_;
};

}  // namespace wkup::pms::testing
