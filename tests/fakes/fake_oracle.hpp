#pragma once
// A stand-in Oracle client: records every call each session makes and plays
// back scripted rows, counts and failures.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "db/oracle/oracle_client.hpp"

namespace quorvel::fakes {

struct FakeOracleResponse {
  db::oracle::OracleRows rows{};
  std::uint64_t count = 0;
  std::optional<std::string> error{};  // "ORA-00942: table or view does not exist"
  // The ORA- number the client reports with `error`, as OCI does beside the
  // message; by default the number the message starts with ("ORA-00942: …"
  // gives 942), else 942.
  std::optional<int> error_code{};
  bool time_out = false;               // the call time-out fires (ORA-03156)
  bool block_until_cancel = false;     // the call waits for a break, then fails (ORA-01013)
};

struct FakeOracleCall {
  int session = 0;
  std::string kind{};  // "query", "execute", "commit", "rollback", "cancel"
  std::string sql{};
  std::vector<db::BoundValue> params{};  // of execute_bound
  bool operator==(const FakeOracleCall&) const = default;
};

class FakeOracle : public db::oracle::OracleClient {
 public:
  std::unique_ptr<db::oracle::OracleSession> open(const db::oracle::OracleSettings& settings) override;

  void respond(const std::string& sql, FakeOracleResponse response);
  void fail_commit(std::string message);

  std::vector<FakeOracleCall> calls() const;
  std::vector<std::string> queries() const;  // the texts of query calls alone
  // For each query, in order, whether its receiver asked for LOB contents.
  std::vector<bool> lob_contents_asked() const;
  int sessions_opened() const;
  // Every call time-out the sessions were given, in order.
  std::vector<std::uint32_t> call_timeouts() const;
  // Returns once a call is waiting for a break.
  void wait_for_blocked_call();

 private:
  friend class FakeOracleSession;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int blocked_calls_ = 0;
  std::map<std::string, FakeOracleResponse> responses_;
  std::vector<FakeOracleCall> calls_;
  std::vector<bool> lob_contents_asked_;
  std::optional<std::string> commit_failure_;
  std::vector<std::uint32_t> call_timeouts_;
  int sessions_ = 0;
};

db::oracle::OracleValue ora_text(std::string text);
db::oracle::OracleValue ora_number(std::string text);
db::oracle::OracleValue ora_null();
// A date or time stamp of 2024-02-29 23:59:58 with the given fraction and zone.
db::oracle::OracleValue ora_moment(db::oracle::OracleValueKind kind, std::uint32_t micros, bool zoned, int tz_hours,
                                   int tz_minutes);

}  // namespace quorvel::fakes
