// URLs parsed per second by velmo::web::Url over corpora of JSON lines
// {"input": ..., "base": ...}. bench/url/node_bench.mjs measures Node's URL
// the same way; bench/url/run.sh runs both and prints the ratio.
//
// Each URL is parsed (with its base, parsed too, as `new URL(input, base)`
// does) and its href read. One round parses the whole corpus enough times to
// last about ROUND_SECONDS; the figure is the median of ROUNDS rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "velmo/web/url.h"

namespace {

constexpr int ROUNDS = 15;
constexpr double ROUND_SECONDS = 0.2;

struct Entry {
  std::string input;
  std::optional<std::string> base;
};

std::vector<Entry> load(const char* path) {
  std::vector<Entry> entries;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    auto j = nlohmann::json::parse(line);
    Entry e{j.at("input").get<std::string>(), std::nullopt};
    if (j.contains("base") && j["base"].is_string()) e.base = j["base"].get<std::string>();
    entries.push_back(std::move(e));
  }
  return entries;
}

// Returns a checksum so that the work cannot be optimised away.
std::size_t parse_all(const std::vector<Entry>& entries, std::size_t& failures) {
  std::size_t sum = 0;
  failures = 0;
  for (const auto& e : entries) {
    auto url = e.base ? velmo::web::Url::parse(e.input, *e.base) : velmo::web::Url::parse(e.input);
    if (url) {
      sum += url->href().size();
    } else {
      ++failures;
    }
  }
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: url_bench <name>=<corpus.jsonl> ...\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    auto eq = arg.find('=');
    std::string name = arg.substr(0, eq);
    auto entries = load(arg.c_str() + eq + 1);
    if (entries.empty()) {
      std::fprintf(stderr, "url_bench: no entries in %s\n", arg.c_str() + eq + 1);
      return 1;
    }
    std::size_t failures = 0;
    volatile std::size_t sink = parse_all(entries, failures);  // warm-up
    auto t0 = Clock::now();
    sink = sink + parse_all(entries, failures);
    double once = std::chrono::duration<double>(Clock::now() - t0).count();
    int repeats = std::max(1, static_cast<int>(ROUND_SECONDS / std::max(once, 1e-9)));
    std::vector<double> rates;
    for (int r = 0; r < ROUNDS; ++r) {
      auto start = Clock::now();
      for (int k = 0; k < repeats; ++k) sink = sink + parse_all(entries, failures);
      double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      rates.push_back(static_cast<double>(entries.size()) * repeats / seconds);
    }
    std::sort(rates.begin(), rates.end());
    nlohmann::ordered_json out{{"impl", "velmo"},
                               {"corpus", name},
                               {"urls", entries.size()},
                               {"failures", failures},
                               {"median_urls_per_sec", rates[rates.size() / 2]},
                               {"min_urls_per_sec", rates.front()},
                               {"max_urls_per_sec", rates.back()}};
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
