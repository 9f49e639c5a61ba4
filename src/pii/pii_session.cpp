/*
 * Keeps the table of sensitive values and their placeholders, and the set of connections that
 * mask. Result rows enter by pii_track_result_values, which gives each column a kind;
 * track_pii_value then drops unsuitable cells, and assign_pii_placeholder records the rest.
 * Functions taking a GuardedPiiSession lock it themselves, and the mutex is not recursive, so they
 * must not be called while the same thread holds the guard. Those taking a PiiSession rely on the
 * caller's guard.
 */
#include "pii/pii_session.hpp"

#include <algorithm>

#include <fmt/format.h>

#include <unordered_set>

#include "core/json.hpp"
#include "core/unicode_text.hpp"

namespace quorvel::pii {
namespace {

// The text a cell is tracked by, or none for JSON types that carry no text.
std::optional<std::string> cell_text(const core::RawJson& value) {
  const std::string_view raw = core::trim_unicode_white_space(value.text);
  // JSON strings start with a quote and numbers with a digit or minus, so the first character
  // rules out the other types without parsing them.
  if (raw.empty() || !(raw.front() == '"' || raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9'))) {
    return std::nullopt;  // null, booleans, arrays and objects
  }
  try {
    const core::Json parsed = core::parse_json(raw);
    // Trimmed a second time because blanks inside the quotes appear only after decoding: the cell
    // " Ana " is tracked as Ana.
    if (parsed.is_string()) return std::string(core::trim_unicode_white_space(parsed.get_ref<const std::string&>()));
    if (parsed.is_number()) return parsed.dump();
  } catch (const core::JsonReadError&) {
    // A cell that is not JSON carries nothing to track.
  }
  return std::nullopt;
}

// True for an empty text as well; track_pii_value has already dropped texts that short.
bool is_ascii_digits(std::string_view text) {
  for (const char ch : text) {
    if (ch < '0' || ch > '9') return false;
  }
  return true;
}

}  // namespace

PiiSessionGuard lock_pii_session(GuardedPiiSession& guarded) {
  // The lock moves into the guard, so the mutex is released when the guard is destroyed, also when
  // an exception unwinds the holder.
  return PiiSessionGuard(std::unique_lock(guarded.mutex_), guarded.session_);
}

bool pii_masking_active(const PiiSession& session) { return !session.masked_connections.empty(); }

void pii_configure_connection(PiiSession& session, std::string_view connection_id,
                              const std::optional<pii::PrivacySettings>& settings) {
  // Settings with masking off are never stored. pii_masking_active depends on this, as it only
  // asks whether the map is empty.
  if (settings && settings->mask_pii) {
    session.masked_connections.insert_or_assign(std::string(connection_id), *settings);
  } else {
    session.masked_connections.erase(std::string(connection_id));
  }
}

void register_connection_privacy(GuardedPiiSession& guarded, std::string_view connection_id,
                                 const std::optional<pii::PrivacySettings>& settings) {
  PiiSessionGuard session = lock_pii_session(guarded);
  pii_configure_connection(*session, connection_id, settings);
}

void forget_connection_privacy(GuardedPiiSession& guarded, std::string_view connection_id) {
  PiiSessionGuard session = lock_pii_session(guarded);
  // Values learned through this connection stay tracked; the tables do not record where a value
  // came from.
  session->masked_connections.erase(std::string(connection_id));
}

void clear_pii_session(GuardedPiiSession& guarded) {
  PiiSessionGuard session = lock_pii_session(guarded);
  session->masked_connections.clear();
}

void pii_track_result_values(PiiSession& session, std::string_view connection_id,
                             const std::vector<std::string>& columns,
                             const std::vector<std::vector<core::RawJson>>& rows) {
  const auto entry = session.masked_connections.find(std::string(connection_id));
  if (entry == session.masked_connections.end()) return;

  std::unordered_set<std::string> listed;
  for (const std::string& listed_column : entry->second.pii_columns) {
    // "public.users.Email" is reduced to "email", so a listed column matches that name in a result
    // whatever table it came from.
    const std::size_t dot = listed_column.rfind('.');
    const std::string_view last_part =
        dot == std::string::npos ? std::string_view(listed_column) : std::string_view(listed_column).substr(dot + 1);
    std::string key = core::unicode_lower(core::trim_unicode_white_space(last_part));
    // An entry such as "users." leaves nothing after the dot; keeping it would mark every column
    // with a blank name.
    if (!key.empty()) listed.insert(std::move(key));
  }

  // Kinds are worked out once per result, not per row.
  std::vector<std::optional<PiiKind>> kinds;
  kinds.reserve(columns.size());
  for (const std::string& column : columns) {
    // The user's mark wins over the name rules: a listed "email" column is tracked as pii, not as
    // email.
    if (listed.contains(core::unicode_lower(core::trim_unicode_white_space(column)))) {
      kinds.emplace_back(PiiKind::kPii);
    } else {
      kinds.push_back(classify_pii_column(column));
    }
  }

  for (const std::vector<core::RawJson>& row : rows) {
    // Guards both ways: short rows lack cells, and cells beyond the last column have no kind.
    const std::size_t cells = std::min(row.size(), kinds.size());
    for (std::size_t i = 0; i < cells; ++i) {
      if (kinds[i]) track_pii_value(session, *kinds[i], row[i]);
    }
  }
}

void track_pii_value(PiiSession& session, PiiKind kind, const core::RawJson& value) {
  const std::optional<std::string> text = cell_text(value);
  if (!text) return;
  // Lengths are in bytes, not characters. "Li" is tracked as a name but not as an address.
  const std::size_t shortest = kind == PiiKind::kName || kind == PiiKind::kPii ? 2 : 3;
  if (text->size() > 256 || text->size() < shortest) return;
  // "10452" in a name column is skipped, yet in a column the user marked it is tracked.
  if (kind == PiiKind::kName && is_ascii_digits(*text)) return;
  // The result is ignored: once the session is full, a new value simply goes untracked.
  assign_pii_placeholder(session, kind, *text);
}

std::optional<std::string> assign_pii_placeholder(PiiSession& session, PiiKind kind, std::string_view text) {
  std::string key = core::unicode_lower(text);
  if (const auto found = session.value_placeholders.find(key); found != session.value_placeholders.end()) {
    const std::string& placeholder = found->second;
    // The lookup finds an existing entry because both maps are filled together below. With "Ana"
    // known as name_1, "ANA" has the same key, is added to the other forms and also gets name_1.
    if (text != session.placeholder_values[placeholder]) {
      std::vector<std::string>& forms = session.other_forms[placeholder];
      if (forms.size() < kMaxOtherForms && std::find(forms.begin(), forms.end(), text) == forms.end()) {
        forms.emplace_back(text);
        session.matcher_stale = true;
      }
    }
    return placeholder;
  }
  // Checked after the lookup, so values already known keep getting their placeholder when the
  // session is full. No number is used up by a refused value.
  if (session.value_placeholders.size() >= kMaxTrackedValues) return std::nullopt;
  // Indexed by the enum's ordinal, so kPiiKindCount must cover every kind. The counter starts at 0
  // and is raised first, which makes the first e-mail "email_1".
  std::uint32_t& counter = session.kind_counters[static_cast<std::size_t>(kind)];
  ++counter;
  std::string placeholder = fmt::format("{}_{}", core::enum_text(kind), counter);
  session.placeholder_values.emplace(placeholder, std::string(text));
  session.value_placeholders.emplace(std::move(key), placeholder);
  session.matcher_stale = true;
  return placeholder;
}

PiiStats read_pii_stats(GuardedPiiSession& guarded) {
  PiiSessionGuard session = lock_pii_session(guarded);
  // All figures are read under one guard, so they describe the same moment.
  return PiiStats{.active = pii_masking_active(*session),
                  .masked_count = session->masked_count,
                  .tracked_values = session->value_placeholders.size()};
}

}  // namespace quorvel::pii
