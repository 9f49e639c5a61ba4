#pragma once
// The privacy-masking session: which connections mask personal data (and
// which columns the user marked), the sensitive values seen so far and the
// stable placeholder ("email_3") handed out for each. Memory only, never
// stored; the application state owns the one session of a run. Masking and
// unmasking model traffic builds on it elsewhere.
//
// Every operation taking a `PiiSession&` runs under the guard of
// `lock_pii_session`; hold it for one step only, never across a network wait.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pii/privacy_settings.hpp"
#include "core/record.hpp"
#include "pii/pii_kind.hpp"

namespace quorvel::pii {

class TrackedMatcher;

// The most values the session tracks; bounds its memory and the matcher
// built from it.
inline constexpr std::size_t kMaxTrackedValues = 200'000;

struct PiiSession {
  // Settings of every connection with masking on; non-empty means active.
  std::unordered_map<std::string, pii::PrivacySettings> masked_connections{};
  // Unicode lower-case form of each tracked value -> its placeholder.
  std::unordered_map<std::string, std::string> value_placeholders{};
  // Placeholder -> the value as first seen, in its own case.
  std::unordered_map<std::string, std::string> placeholder_values{};
  // Last number issued per kind (by PiiKind ordinal); 0 = none yet.
  std::array<std::uint32_t, kPiiKindCount> kind_counters{};
  // Replacements made by masking since the process started.
  std::uint64_t masked_count = 0;
  // Set by every new value or form: the masking's matcher must be rebuilt.
  bool matcher_stale = false;
  // Placeholder -> further spellings seen of its value (e.g. upper-cased),
  // at most kMaxOtherForms each; masked like the first.
  std::unordered_map<std::string, std::vector<std::string>> other_forms{};
  // Built from the values by the masking when stale; none when empty.
  std::shared_ptr<const TrackedMatcher> tracked_matcher{};
};

inline constexpr std::size_t kMaxOtherForms = 8;

class GuardedPiiSession;

// Exclusive access to a session while it is held.
class PiiSessionGuard {
 public:
  PiiSession& operator*() const { return *session_; }
  PiiSession* operator->() const { return session_; }

 private:
  friend PiiSessionGuard lock_pii_session(GuardedPiiSession& guarded);
  PiiSessionGuard(std::unique_lock<std::mutex> lock, PiiSession& session)
      : lock_(std::move(lock)), session_(&session) {}
  std::unique_lock<std::mutex> lock_;
  PiiSession* session_;
};

// A session, starting empty, and the lock every access goes through.
class GuardedPiiSession {
 private:
  friend PiiSessionGuard lock_pii_session(GuardedPiiSession& guarded);
  std::mutex mutex_;  // guards session_
  PiiSession session_{};
};

// Waits for and takes `guarded`'s lock. The lock has no failed state: after a
// holder threw, the next one finds the session as it was left.
PiiSessionGuard lock_pii_session(GuardedPiiSession& guarded);

// Whether masking is active: some connection is registered.
bool pii_masking_active(const PiiSession& session);

// Registers `connection_id` with a copy of `settings` when they are present
// with masking on (replacing an earlier entry); otherwise removes it.
void pii_configure_connection(PiiSession& session, std::string_view connection_id,
                              const std::optional<pii::PrivacySettings>& settings);

// Takes the guard and calls pii_configure_connection: for connect and save.
void register_connection_privacy(GuardedPiiSession& guarded, std::string_view connection_id,
                                 const std::optional<pii::PrivacySettings>& settings);

// Takes the guard and removes the connection: for save, disconnect, delete.
void forget_connection_privacy(GuardedPiiSession& guarded, std::string_view connection_id);

// Takes the guard and removes every connection (masking becomes inactive);
// tracked values, placeholders and counters stay. For profile changes.
void clear_pii_session(GuardedPiiSession& guarded);

// Learns the sensitive cells of one query result of `connection_id`: columns
// listed in its piiColumns (last dotted part, trimmed, any case) are `pii`,
// others are classified by name; cells of unclassified columns are not read.
// Does nothing unless the connection is registered. Rows shorter than
// `columns` have their missing cells skipped.
void pii_track_result_values(PiiSession& session, std::string_view connection_id,
                             const std::vector<std::string>& columns,
                             const std::vector<std::vector<core::RawJson>>& rows);

// Tracks one JSON value (`value.text`) as `kind`: strings trimmed, numbers as
// their JSON text; other JSON types, texts over 256 bytes or under 3 bytes (2
// for `name` and `pii`), and digits-only names are skipped.
void track_pii_value(PiiSession& session, PiiKind kind, const core::RawJson& value);

// The placeholder of `text` (compared in Unicode lower case), issuing the next
// "{kind}_{n}" for a new value. A value keeps its first kind and placeholder;
// a new spelling of a known value is remembered so it is masked too. None
// when the session is full.
std::optional<std::string> assign_pii_placeholder(PiiSession& session, PiiKind kind, std::string_view text);

// The figures the front end is shown.
struct PiiStats {
  bool active = false;
  std::uint64_t masked_count = 0;
  std::uint64_t tracked_values = 0;
  bool operator==(const PiiStats&) const = default;
};

constexpr auto record_description(const PiiStats*) {
  return core::describe_record<PiiStats>("PiiStats", core::field("active", &PiiStats::active),
                                         core::field("maskedCount", &PiiStats::masked_count),
                                         core::field("trackedValues", &PiiStats::tracked_values));
}

// Takes the guard and copies the figures. Never fails, changes nothing.
PiiStats read_pii_stats(GuardedPiiSession& guarded);

}  // namespace quorvel::pii
