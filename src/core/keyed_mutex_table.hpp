#pragma once
// One mutex per key (a folder, as a rule), made on first use and kept as long
// as the table, for work that must not interleave on one folder while other
// folders go on. The table's own lock is held only to find or make an entry.
// Who owns a table decides how far its exclusion reaches; there is no
// process-wide table.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace quorvel::core {

template <typename Mutex>
class KeyedMutexTable {
 public:
  // The mutex of `key`; the same object for the same key as long as the
  // table lives. Never throws but for memory exhaustion.
  std::shared_ptr<Mutex> mutex_for(const std::string& key) {
    std::lock_guard lock(mutex_);
    std::shared_ptr<Mutex>& slot = by_key_[key];
    if (!slot) slot = std::make_shared<Mutex>();
    return slot;
  }

 private:
  std::mutex mutex_;  // guards by_key_
  std::unordered_map<std::string, std::shared_ptr<Mutex>> by_key_;
};

}  // namespace quorvel::core
