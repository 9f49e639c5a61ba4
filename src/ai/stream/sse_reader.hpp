#pragma once
// The reading session of one streamed Gemini attempt: a diagnostic line when
// reading starts, and a watchdog beside the reader that reports the stream's
// progress every two seconds until the reading ends. The watchdog only
// reports; it never stops or fails the stream.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "core/clock.hpp"

namespace quorvel::ai {

// Where the diagnostic lines go, without their "[ai-reasoning] " tag.
using DiagnosticSink = std::function<void(std::string_view)>;

// Writes the line to standard error with the "ai-reasoning" tag.
void log_reasoning_line(std::string_view line);

struct SseWatchdogSettings {
  std::chrono::milliseconds interval{2000};
};

// Owned by the reader. Releasing it stops the watchdog, which then writes no
// further line.
class SseReaderHandle {
 public:
  SseReaderHandle(std::string model, const core::SteadyClock& clock, DiagnosticSink report,
                  SseWatchdogSettings settings);
  SseReaderHandle(const SseReaderHandle&) = delete;
  SseReaderHandle& operator=(const SseReaderHandle&) = delete;
  ~SseReaderHandle();

  // One more body chunk has arrived.
  void count_chunk() { chunks_->fetch_add(1, std::memory_order_relaxed); }
  std::uint32_t chunks() const { return chunks_->load(std::memory_order_relaxed); }

 private:
  std::shared_ptr<std::atomic<std::uint32_t>> chunks_;
  std::jthread watchdog_;
};

// Writes "sse reader start model={} tls={} http=1.1" and starts the watchdog.
std::unique_ptr<SseReaderHandle> spawn_sse_reader(std::string model,
                                                  const core::SteadyClock& clock = core::real_steady_clock(),
                                                  DiagnosticSink report = log_reasoning_line,
                                                  SseWatchdogSettings settings = {});

// The body of the watchdog: every `interval` (a fresh wait after each
// report) writes "sse watchdog model={} elapsed_ms={} chunks={} stalled={}",
// stalled when no chunk came since the report before; ends when `stop` is
// requested.
void sse_watchdog(std::stop_token stop, const std::string& model, const std::atomic<std::uint32_t>& chunks,
                  const core::SteadyClock& clock, const DiagnosticSink& report, SseWatchdogSettings settings);

}  // namespace quorvel::ai
