/*
 * Reduces a JSON record to its numbers, flags and label strings and appends the result as one line
 * to a local log file. record_turn_metrics parses the text, filters it through two mutually
 * recursive functions and hands the serialised line to TurnMetricsLog::append_line, which rotates,
 * opens, writes and closes under one mutex. File errors travel back as std::error_code and end in
 * a log message.
 */
#include "ai/analyses/turn_metrics.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"

namespace quorvel::ai {
namespace {

namespace fs = std::filesystem;
using core::Json;

// An allowlist: a string under a new key is dropped until the key is added here. Keys are matched
// by name alone, so an entry applies at every depth of the record.
constexpr std::array<std::string_view, 11> kLabelKeys{"provider", "model",   "tool_set",  "outcome",
                                                      "retry_kind", "app_mode", "phase",   "blocked_by",
                                                      "path",     "db_type", "response_style"};

bool is_label_key(std::string_view key) {
  return std::find(kLabelKeys.begin(), kLabelKeys.end(), key) != kLabelKeys.end();
}

Json sanitized_object(const Json& object);

// Strings in an array have no key to check against the allowlist, so they are dropped, as are
// nulls and nested arrays. For example [1,"a",{"x":"b"},[2]] becomes [1,{}].
Json sanitized_array(const Json& array) {
  Json kept = Json::array();
  for (const Json& element : array) {
    if (element.is_boolean() || element.is_number()) {
      kept.push_back(element);
    } else if (element.is_object()) {
      kept.push_back(sanitized_object(element));
    }
  }
  return kept;
}

Json sanitized_object(const Json& object) {
  // A repeated key keeps its last value at its first place, as a map would.
  Json unique = Json::object();
  // Repeats must be resolved before filtering. {"n":1,"n":"x"} collapses to the string and is then
  // dropped; filtering in one pass would skip the string and leave the outdated 1.
  for (const auto& [key, value] : object.items()) unique[key] = value;

  Json kept = Json::object();
  for (const auto& [key, value] : unique.items()) {
    if (value.is_boolean() || value.is_number()) {
      kept[key] = value;
    } else if (value.is_string()) {
      if (is_label_key(key)) kept[key] = value;
    } else if (value.is_object()) {
      kept[key] = sanitized_object(value);
    } else if (value.is_array()) {
      kept[key] = sanitized_array(value);
    }
  }
  return kept;
}

// Reads errno, so call it directly after the failed system call, before anything else can
// overwrite it.
std::error_code metrics_io_error() { return {errno, std::generic_category()}; }

// The whole of `line` in as few writes as the system allows; with O_APPEND
// every write lands at the end.
std::error_code metrics_write_whole(int fd, std::string_view line) {
  // A write may take only part of the line: if 60 of 100 bytes are written, the loop goes on with
  // the remaining 40. An interrupted call wrote nothing and is simply repeated.
  while (!line.empty()) {
    const ssize_t written = ::write(fd, line.data(), line.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return metrics_io_error();
    }
    line.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

// dump throws on strings that are not valid UTF-8; an empty object then stands in, so the file
// still gets one valid JSON line. Line breaks inside strings come out escaped, so they cannot
// split a record.
std::string compact_line(const Json& record) {
  try {
    return record.dump() + "\n";
  } catch (const std::exception&) {
    return "{}\n";
  }
}

}  // namespace

Json sanitize_turn_record(const Json& record) { return sanitized_object(record); }

std::error_code TurnMetricsLog::append_line(const fs::path& folder, std::string_view line) {
  const fs::path file = folder / kTurnMetricsFileName;
  // The mutex belongs to this object, so callers must share one log for their appends to exclude
  // each other.
  const std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ignored;
  // For a missing file this sets the error and returns the largest possible value, so the size may
  // be compared only when no error is set.
  const std::uintmax_t size = fs::file_size(file, ignored);
  if (!ignored && size >= rotate_at_bytes_) {
    if (before_rotation_) before_rotation_();
    fs::rename(file, folder / kTurnMetricsOlderFileName, ignored);
  }
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return metrics_io_error();
  std::error_code error = metrics_write_whole(fd, line);
  // A close error is reported only if the write succeeded; otherwise the earlier error is kept.
  if (::close(fd) != 0 && !error) error = metrics_io_error();
  return error;
}

void record_turn_metrics(TurnMetricsLog& log, const fs::path& folder, const core::RawJson& record) {
  const fs::path file = folder / kTurnMetricsFileName;
  Json value;
  try {
    value = core::parse_json(record.text);
  } catch (const core::JsonReadError&) {
    value = nullptr;  // not a record: nothing to write
  }
  if (value.is_object()) {
    const Json sanitized = sanitize_turn_record(value);
    // Only the top level counts as empty: {"note":"hi"} writes nothing, while {"a":{"note":"hi"}}
    // is written as {"a":{}}.
    if (!sanitized.empty()) {
      std::error_code error;
      fs::create_directories(folder, error);
      if (!error) error = log.append_line(folder, compact_line(sanitized));
      if (error) {
        core::log_line("turn-metrics", "write failed: " + error.message());
        return;
      }
    }
  }
  core::log_line("turn-metrics", "wrote " + file.string());
}

}  // namespace quorvel::ai
