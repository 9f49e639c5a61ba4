#pragma once
// The tools' one way into the application: the connections the user shares
// with assistants, read-only live connections of their own (never those of
// the main window), business rules and the masking session.

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/app_handle.hpp"
#include "core/task_pool.hpp"
#include "core/json.hpp"
#include "db/provider/live_connection.hpp"
#include "pii/pii_session.hpp"
#include "schema_index/business_rules.hpp"
#include "store/records.hpp"

namespace quorvel::mcp {

// How long run_query waits: the statement's own time-out, and the limit after
// which the call stops waiting for a driver that has not given up.
struct McpQueryLimits {
  std::chrono::milliseconds statement_timeout{30'000};
  std::chrono::milliseconds abandon_after{35'000};
};

inline constexpr std::string_view kNothingSharedText =
    "No connection is shared with assistants. The user can turn them on in Quorvel → Settings → MCP.";

class McpToolHost {
 public:
  McpToolHost(app::AppHandle app, const McpQueryLimits& query_limits) : app_(app), query_limits_(query_limits) {}
  McpToolHost(const McpToolHost&) = delete;
  McpToolHost& operator=(const McpToolHost&) = delete;

  // The saved connections whose ids the settings share, in store order;
  // empty when the server is turned off or anything fails. Closes the
  // cached connections of every other id.
  std::vector<store::ConnectionRecord> list_assistant_connections();

  // An open read-only connection for the shared connection `id`, from the
  // cache while its saved record and its secrets (password, SSH password
  // and passphrase) are unchanged. Opening one connection never waits for
  // the open of another. Throws AppError: Security when it is no longer
  // shared, Ssh when its SSH server's key is not pinned.
  db::SharedLiveConnection resolve_shared_connection(const std::string& id);

  // Drops the cached connection of `id` (a run that stopped being waited
  // for still holds its session): the next call opens a fresh one. The
  // connection closes once its last user lets go.
  void forget_connection(const std::string& id);

  // Throws AppError.
  schema_index::BusinessRulesStore load_connection_business_rules(std::string_view id) const;

  pii::PiiSessionGuard lock_pii_session() const;

  core::Runtime& runtime() const { return app_.runtime(); }
  const McpQueryLimits& query_limits() const { return query_limits_; }
  // Where run_query's statements run, apart from the runtime's pools: the
  // blocking pool is the engines' own (SQLite runs there), and a call that
  // stops waiting must not hold a worker of either.
  core::TaskPool& statement_pool() { return statement_pool_; }

 private:
  // One shared connection's place in the cache.
  struct CacheSlot {
    // Held through a whole open, so that one connection is never opened
    // twice at once; guards the two fields below.
    std::mutex open_mutex;
    // A SHA-256 of the record and its secrets: a changed password opens a
    // fresh connection, and no secret is kept in clear.
    std::string key{};
    db::SharedLiveConnection connection{};
  };
  std::shared_ptr<CacheSlot> cache_slot(const std::string& id);
  // Drops the slots of the ids not in `shared`; the caller lets the
  // returned slots go once no lock is held.
  std::vector<std::shared_ptr<CacheSlot>> take_unshared_slots(const std::vector<store::ConnectionRecord>& shared);

  app::AppHandle app_;
  McpQueryLimits query_limits_;
  // As many as requests in flight, and more only for abandoned runs still
  // ending, which then wait in turn.
  core::TaskPool statement_pool_{"mcp-statements", 32};
  // Held for a look-up, an insert or a removal, never through an open.
  std::mutex cache_mutex_;  // guards cache_
  std::map<std::string, std::shared_ptr<CacheSlot>> cache_;
};

// A trimmed text argument; none when missing, not a string or blank.
std::optional<std::string> tool_string_argument(const core::Json& arguments, std::string_view key);

// The shared record the `connection` argument names (id first, then name
// ignoring ASCII case), or the message the tool answers with.
std::variant<store::ConnectionRecord, std::string> resolve_connection_argument(McpToolHost& host,
                                                                               const core::Json& arguments);

}  // namespace quorvel::mcp
