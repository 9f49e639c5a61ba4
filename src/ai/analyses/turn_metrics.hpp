#pragma once
// The log of finished assistant turns: one sanitised JSON line per turn in
// "agent-turns.jsonl" of the active profile's folder, for analysis on the
// user's machine. Only numbers, flags and a few label strings reach the
// file; free text never does. Not a reader of the log.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <system_error>

#include "core/record.hpp"

namespace quorvel::ai {

inline constexpr std::string_view kTurnMetricsFileName = "agent-turns.jsonl";
inline constexpr std::string_view kTurnMetricsOlderFileName = "agent-turns.jsonl.1";
// A file this large or larger becomes the older generation before the next
// line (8 MiB).
inline constexpr std::uint64_t kTurnMetricsRotateBytes = 8'388'608;

// A new object with the keys of `record` that survive, in their order: null
// dropped; booleans and numbers kept; strings kept only under the label keys
// (provider, model, tool_set, outcome, retry_kind, app_mode, phase,
// blocked_by, path, db_type, response_style); objects sanitised alike at any
// depth and kept even when emptied; arrays keep their boolean, number and
// (sanitised) object elements. Of a key that repeats, the last value counts,
// at the first one's place. Never throws for an object.
nlohmann::ordered_json sanitize_turn_record(const nlohmann::ordered_json& record);

// The file of one process's recordings. Appends are serialised from the
// size check through the rotation to the write, so a rotation never moves a
// file that another recording has just started, and lines never interleave.
class TurnMetricsLog {
 public:
  explicit TurnMetricsLog(std::uint64_t rotate_at_bytes = kTurnMetricsRotateBytes)
      : rotate_at_bytes_(rotate_at_bytes) {}

  // When the file in `folder` holds `rotate_at_bytes` or more, renames it
  // to the older name (replacing an older file; a failure there is
  // ignored), then appends `line` whole, creating the file when missing.
  // Returns the error of opening or writing, none on success.
  std::error_code append_line(const std::filesystem::path& folder, std::string_view line);

  // Runs `hook` whenever a full file is about to be moved aside, before the
  // move: a test holds that moment open to show that no other append slips
  // in. Set it before the first append.
  void set_before_rotation_for_test(std::function<void()> hook) { before_rotation_ = std::move(hook); }

 private:
  const std::uint64_t rotate_at_bytes_;
  std::function<void()> before_rotation_{};
  std::mutex mutex_;  // held by one append from its size check to its close
};

// Records `record` (compact JSON text of any value) in `folder`: a record
// that is not an object, or is empty once sanitised, writes nothing; else
// the folder is created and the sanitised record appended as one compact
// line. Ends with "[turn-metrics] wrote {file}", or "[turn-metrics] write
// failed: {error}" when the folder or the file cannot be written. Never
// throws; blocks on file work.
void record_turn_metrics(TurnMetricsLog& log, const std::filesystem::path& folder, const core::RawJson& record);

}  // namespace quorvel::ai
