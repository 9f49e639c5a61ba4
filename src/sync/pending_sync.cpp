#include "sync/pending_sync.hpp"

#include <atomic>

namespace quorvel::sync {
namespace {

std::atomic<std::uint64_t> generation{0};

}  // namespace

std::uint64_t sync_generation() { return generation.load(); }

void mark_pending_sync(const app::AppHandle&) {
  generation.fetch_add(1);
  // TODO: the background synchronisation run is scheduled here once the
  // synchronisation engine exists; until then the counter and the vault mark
  // tell it what is pending.
}

}  // namespace quorvel::sync
