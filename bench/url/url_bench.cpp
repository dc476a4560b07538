// URLs parsed per second by velmo::web::Url over corpora of JSON lines
// {"input": ..., "base": ...}. bench/url/node_bench.mjs measures Node's URL
// the same way; bench/url/run.sh runs both side by side, round by round.
//
// Each URL is parsed (with its base, parsed too, as `new URL(input, base)`
// does) and its href read. The corpora are loaded and warmed up once; then
// every line "<corpus name>" on standard input runs one round (the corpus
// parsed enough times to last about ROUND_SECONDS) and prints its rate.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "velmo/web/url.h"

namespace {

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

struct Corpus {
  std::vector<Entry> entries;
  int repeats = 1;
  std::size_t failures = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: url_bench <name>=<corpus.jsonl> ...   (then one corpus name per line)\n");
    return 2;
  }
  using Clock = std::chrono::steady_clock;
  volatile std::size_t sink = 0;
  std::map<std::string, Corpus> corpora;
  for (int a = 1; a < argc; ++a) {
    std::string arg = argv[a];
    auto eq = arg.find('=');
    Corpus c{load(arg.c_str() + eq + 1)};
    if (c.entries.empty()) {
      std::fprintf(stderr, "url_bench: no entries in %s\n", arg.c_str() + eq + 1);
      return 1;
    }
    sink = sink + parse_all(c.entries, c.failures);  // warm-up
    auto t0 = Clock::now();
    sink = sink + parse_all(c.entries, c.failures);
    const double once = std::chrono::duration<double>(Clock::now() - t0).count();
    c.repeats = std::max(1, static_cast<int>(ROUND_SECONDS / std::max(once, 1e-9)));
    corpora[arg.substr(0, eq)] = std::move(c);
  }
  std::cout << nlohmann::json{{"ready", true}}.dump() << std::endl;
  std::string name;
  while (std::getline(std::cin, name)) {
    auto it = corpora.find(name);
    if (it == corpora.end()) {
      std::cout << nlohmann::json{{"error", "no corpus " + name}}.dump() << std::endl;
      continue;
    }
    Corpus& c = it->second;
    const auto start = Clock::now();
    for (int k = 0; k < c.repeats; ++k) sink = sink + parse_all(c.entries, c.failures);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    nlohmann::ordered_json out{{"impl", "velmo"},
                               {"corpus", name},
                               {"urls", c.entries.size()},
                               {"failures", c.failures},
                               {"urls_per_sec", static_cast<double>(c.entries.size()) * c.repeats / seconds}};
    std::cout << out.dump() << std::endl;
  }
  return 0;
}
