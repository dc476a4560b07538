// Calls a page sent, by window and call id: a repeat of a call is not run
// again; it gets the first run's answer.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "velmo/core/command.h"

namespace velmo {

// How many calls per application the bridge remembers, and the largest answer
// it keeps to answer a repeat with.
inline constexpr std::size_t CALL_LEDGER_SIZE = 512;
inline constexpr std::size_t CALL_LEDGER_ANSWER_LIMIT = 64 * 1024;

class CallLedger {
 public:
  // The first time a call id is seen, wraps its responder so that the answer
  // is recorded, and returns true. A repeat is attached to the first run's
  // answer (now, or when it comes) and false is returned: do not run it.
  bool claim(const std::string& window_label, const std::string& call_id, const std::string& command, Responder& reply);

 private:
  struct Entry;
  std::mutex mutex_;
  std::list<std::string> order_;
  std::unordered_map<std::string, std::pair<std::shared_ptr<Entry>, std::list<std::string>::iterator>> entries_;
};

}  // namespace velmo
