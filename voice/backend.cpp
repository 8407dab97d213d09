#include "voice/backend.h"

#include <iterator>

namespace wkup::voice {

namespace {

const Backend& RowOf(CallBackend backend) {
  for (const Backend& row : kBackends)
    if (row.backend == backend) return row;
  return kBackends[0];
}

}  // namespace

const char* BackendName(CallBackend backend) { return RowOf(backend).name; }

Placement PlacementOf(CallBackend backend) { return RowOf(backend).placement; }

std::optional<CallBackend> BackendNamed(std::string_view name) {
  for (const Backend& row : kBackends)
    if (name == row.name) return row.backend;
  return std::nullopt;
}

std::string BackendChoices() {
  std::string text;
  const std::size_t count = std::size(kBackends);
  for (std::size_t i = 0; i < count; ++i)
    text += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kBackends[i].name);
  return text;
}

}  // namespace wkup::voice
