// One access check as the bridge makes it for every page command: lock,
// lookup, grant filtering, classification and enforcement.
#include <benchmark/benchmark.h>

#include "context/capability.h"
#include "velmo/bridge/access_checker.h"
#include "velmo/bridge/page_origin.h"

namespace {

const velmo::bridge::SharedAccessChecker& checker() {
  static const velmo::bridge::SharedAccessChecker CHECKER(
      kalvoren::context::build_access_checker("https://kalvoren.app", "http://localhost:5177").value());
  return CHECKER;
}

const std::optional<velmo::web::Url> FRONTEND = velmo::web::Url::parse("https://kalvoren.app/");
const std::vector<std::string> NO_PROTOCOLS;

void run(benchmark::State& state, const char* command, const char* page) {
  for (auto _ : state) {
    auto origin = velmo::bridge::call_origin(FRONTEND, NO_PROTOCOLS, page);
    auto decision = velmo::bridge::check_command(checker(), command, "main", "main", origin);
    benchmark::DoNotOptimize(decision);
  }
}

// A local page, a granted command: matches the first grant.
void local_allowed(benchmark::State& s) {
  run(s, "plugin:window|show", "https://kalvoren.app");
}
// The development origin: the third grant, through its URL pattern.
void dev_origin_allowed(benchmark::State& s) {
  run(s, "plugin:notifications|notify", "http://localhost:5177");
}
// A foreign page: every remote grant's pattern is tried and fails.
void foreign_refused(benchmark::State& s) {
  run(s, "plugin:window|show", "https://www.kalvoren.app");
}
// A key that is not in the table.
void unknown_command(benchmark::State& s) {
  run(s, "plugin:window|hide", "https://kalvoren.app");
}

BENCHMARK(local_allowed);
BENCHMARK(dev_origin_allowed);
BENCHMARK(foreign_refused);
BENCHMARK(unknown_command);

}  // namespace

BENCHMARK_MAIN();
