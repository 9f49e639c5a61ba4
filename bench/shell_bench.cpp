// Start-up and dispatch costs of the shell: the time from process start to
// the first answered ping, and the overhead of one synchronous call through
// the dispatcher and through the whole line transport.

#include <benchmark/benchmark.h>

#include <cstdlib>

#include "app/app_state.hpp"
#include "app/dispatcher.hpp"
#include "app/shell/transport_message.hpp"
#include "commands/command_table.hpp"
#include "core/json.hpp"
#include "support/quorvel_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace quorvel;

class NullSink : public app::FrontEndSink {
 public:
  void emit_event(std::string_view, std::string_view) override {}
  void send_channel_message(std::uint32_t, std::string_view) override {}
};

void BM_StartupToFirstPong(benchmark::State& state) {
  testing::TempDir dir;
  for (auto _ : state) {
    testing::QuorvelProcess quorvel(dir.path());
    const std::string answer = quorvel.call_line("ping");
    if (answer != R"({"id":1,"ok":"pong"})") state.SkipWithError("unexpected answer");
    state.PauseTiming();
    quorvel.finish();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_StartupToFirstPong)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_DispatchSyncPing(benchmark::State& state) {
  NullSink sink;
  auto context = app::make_app_context(sink);
  const app::AppHandle handle(context.get());
  const app::CommandTable table = commands::build_command_table();
  const auto payload = std::make_shared<const app::Json>(app::Json::object());
  std::string last;
  for (auto _ : state) {
    app::IpcCall call{.command = "ping", .payload = payload, .respond = [&](app::CallAnswer a) { last = std::move(a.json); }};
    app::invoke_handler(table, handle, std::move(call));
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_DispatchSyncPing);

void BM_TransportLineToAnswer(benchmark::State& state) {
  NullSink sink;
  auto context = app::make_app_context(sink);
  const app::AppHandle handle(context.get());
  const app::CommandTable table = commands::build_command_table();
  std::string line;
  for (auto _ : state) {
    auto message = app::shell::parse_incoming_line(R"({"id":17,"cmd":"ping","args":{}})");
    auto& incoming = std::get<app::shell::IncomingCall>(message);
    app::IpcCall call{.command = incoming.command,
                      .payload = std::move(incoming.payload),
                      .respond = [&](app::CallAnswer a) { line = app::shell::answer_line(incoming.id_json, a.ok, a.json); }};
    app::invoke_handler(table, handle, std::move(call));
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_TransportLineToAnswer);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QUORVEL_BINARY") == nullptr) {
    ::setenv("QUORVEL_BINARY", QUORVEL_BINARY_PATH, 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
