// The readers of the dialer's spool files on arbitrary bytes: a call job
// and a pending escalation, which any member of the data directory's group
// can write into the spool.
//
// Input: the bytes of the file.
//
// Checked: ParseJob and ParseEscalation either fail with a Failure of kind
// ReadFailure or give a value that their writers write back into text that
// reads as the same value; a job's message name is always a bare file name
// and it never has more attempts ended than begun.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/failure.h"
#include "base/message_name.h"
#include "voice/spool.h"

namespace {

using wkup::Failure;
using wkup::FailureKind;
namespace voice = wkup::voice;

[[noreturn]] void Broken(const char* what) {
  std::fprintf(stderr, "spool file invariant broken: %s\n", what);
  std::abort();
}

void CheckJob(const std::string& text) {
  voice::CallJob job;
  try {
    job = voice::ParseJob("id", text);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::ReadFailure) Broken("a job failed with another kind");
    return;
  }
  try {
    wkup::CheckMessageFileName(job.message);
  } catch (const Failure&) {
    Broken("a job's message is not a bare file name");
  }
  if (job.ended > job.started) Broken("more attempts ended than begun");
  try {
    if (voice::ParseJob("id", voice::JobText(job)) != job) Broken("a job read back differs");
  } catch (const Failure&) {
    Broken("a job's own text is refused");
  }
}

void CheckEscalation(const std::string& text) {
  voice::PendingEscalation escalation;
  try {
    escalation = voice::ParseEscalation("id", text);
  } catch (const Failure& failure) {
    if (failure.kind() != FailureKind::ReadFailure) Broken("an escalation failed with another kind");
    return;
  }
  if (escalation.round < 1) Broken("an escalation without a round");
  try {
    voice::PendingEscalation read = voice::ParseEscalation("id", voice::EscalationFileText(escalation));
    if (read != escalation) Broken("an escalation read back differs");
  } catch (const Failure&) {
    Broken("an escalation's own text is refused");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckJob(text);
  CheckEscalation(text);
  return 0;
}
