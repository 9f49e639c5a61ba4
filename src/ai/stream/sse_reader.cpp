/*
 * Runs a background thread beside a stream reader that reports at intervals how many chunks have
 * arrived. The reader's thread raises a shared atomic counter, and the watchdog loop only reads
 * it. Destroying the handle stops and joins the thread.
 */
#include "ai/stream/sse_reader.hpp"

#include <fmt/format.h>

#include "core/log.hpp"
#include "net/http_client.hpp"

namespace quorvel::ai {

void log_reasoning_line(std::string_view line) { core::log_line("ai-reasoning", line); }

SseReaderHandle::SseReaderHandle(std::string model, const core::SteadyClock& clock, DiagnosticSink report,
                                 SseWatchdogSettings settings)
    : chunks_(std::make_shared<std::atomic<std::uint32_t>>(0)) {
  // The thread owns its model text and sink and shares the counter, but holds the clock by
  // reference, so the clock must outlive the handle.
  watchdog_ = std::jthread([chunks = chunks_, model = std::move(model), &clock, report = std::move(report),
                            settings](std::stop_token stop) { sse_watchdog(stop, model, *chunks, clock, report, settings); });
}

SseReaderHandle::~SseReaderHandle() {
  // The loop ends only on a stop request; joining without one would block forever.
  watchdog_.request_stop();
  if (watchdog_.joinable()) watchdog_.join();
}

std::unique_ptr<SseReaderHandle> spawn_sse_reader(std::string model, const core::SteadyClock& clock,
                                                  DiagnosticSink report, SseWatchdogSettings settings) {
  // Written before the thread starts, so this line precedes the watchdog's reports; `report` is
  // moved away only afterwards.
  report(fmt::format("sse reader start model={} tls={} http=1.1", model, net::tls_backend_label()));
  return std::make_unique<SseReaderHandle>(std::move(model), clock, std::move(report), settings);
}

void sse_watchdog(std::stop_token stop, const std::string& model, const std::atomic<std::uint32_t>& chunks,
                  const core::SteadyClock& clock, const DiagnosticSink& report, SseWatchdogSettings settings) {
  const core::SteadyClock::time_point start = clock.now();
  std::uint32_t previous = 0;
  while (true) {
    clock.wait_until(clock.now() + settings.interval, stop);
    // The wait also returns on a stop request, and checking here keeps a last line from being
    // written.
    if (stop.stop_requested()) return;
    const std::uint32_t count = chunks.load(std::memory_order_relaxed);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
    // Counts of 0, 3 and 3 in successive reports give stalled true, false, true.
    report(fmt::format("sse watchdog model={} elapsed_ms={} chunks={} stalled={}", model, elapsed, count,
                       count == previous ? "true" : "false"));
    previous = count;
  }
}

}  // namespace quorvel::ai
