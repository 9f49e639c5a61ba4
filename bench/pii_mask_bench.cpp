// The masking of a model request body against many tracked values: one
// 100 KB body at 10,000 and at 200,000 values (the session's limit), and the
// rebuild of the tracked-value matcher that follows new values.

#include <benchmark/benchmark.h>

#include <string>

#include "core/json.hpp"
#include "pii/mask.hpp"
#include "pii/pii_session.hpp"

namespace {

using namespace quorvel;

// A name, a city or an e-mail address, by number: the kinds a result set
// hands the session.
std::string tracked_value(std::size_t i) {
  switch (i % 3) {
    case 0: return "Person" + std::to_string(i) + " Lastname";
    case 1: return "user" + std::to_string(i) + "@example.com";
    default: return "Street " + std::to_string(i);
  }
}

pii::PiiKind tracked_kind(std::size_t i) {
  switch (i % 3) {
    case 0: return pii::PiiKind::kName;
    case 1: return pii::PiiKind::kEmail;
    default: return pii::PiiKind::kAddress;
  }
}

void fill(pii::GuardedPiiSession& guarded, std::size_t count) {
  pii::register_connection_privacy(guarded, "c1", pii::PrivacySettings{.mask_pii = true});
  auto session = pii::lock_pii_session(guarded);
  for (std::size_t i = 0; i < count; ++i) pii::assign_pii_placeholder(*session, tracked_kind(i), tracked_value(i));
}

// A Gemini body of about 100 KB: a system prompt with a schema, and a
// conversation whose texts and tool results hold tracked values, new
// addresses and telephone numbers among ordinary words.
std::string request_body(std::size_t tracked) {
  core::Json body = core::Json::object();
  std::string schema;
  for (int table = 0; table < 120; ++table) {
    schema += "Table sales.orders_" + std::to_string(table) +
              " (id bigint, customer_name text, email text, amount numeric, created_at timestamptz)\n";
  }
  body["systemInstruction"]["parts"] = core::Json::array({{{"text", schema}}});
  core::Json contents = core::Json::array();
  for (int turn = 0; contents.dump().size() + schema.size() < 100'000; ++turn) {
    std::string text = "Please list the orders of " + tracked_value((turn * 7919) % tracked) + " and of " +
                       tracked_value((turn * 104729) % tracked) + "; write to new" + std::to_string(turn) +
                       "@mail.example.org or call +34 612 345 " + std::to_string(100 + turn % 900) +
                       ". The totals by month look odd since the migration, compare them with last year. ";
    core::Json rows = core::Json::array();
    for (int row = 0; row < 8; ++row) {
      const std::size_t i = (turn * 31 + row * 977) % tracked;
      rows.push_back({{"id", row}, {"customer_name", tracked_value(i)}, {"amount", 12.5 * row}});
    }
    contents.push_back({{"role", "user"}, {"parts", core::Json::array({{{"text", text}}})}});
    contents.push_back(
        {{"role", "user"},
         {"parts", core::Json::array({{{"functionResponse", {{"name", "run_query"}, {"response", {{"rows", rows}}}}}}})}});
  }
  body["contents"] = std::move(contents);
  return body.dump();
}

void BM_MaskJsonPayload(benchmark::State& state) {
  const auto tracked = static_cast<std::size_t>(state.range(0));
  pii::GuardedPiiSession guarded;
  fill(guarded, tracked);
  const std::string body = request_body(tracked);
  pii::mask_json_payload(guarded, body);  // builds the matcher and tracks the new values once
  for (auto _ : state) benchmark::DoNotOptimize(pii::mask_json_payload(guarded, body));
  state.counters["body_bytes"] = static_cast<double>(body.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_MaskJsonPayload)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_TrackedMatcherRebuild(benchmark::State& state) {
  pii::GuardedPiiSession guarded;
  fill(guarded, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto session = pii::lock_pii_session(guarded);
    session->matcher_stale = true;
    benchmark::DoNotOptimize(pii::mask_known_values(*session, "x"));
  }
}
BENCHMARK(BM_TrackedMatcherRebuild)->Arg(10'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
