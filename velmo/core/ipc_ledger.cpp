/*
 * Remembers each page call by window label and call id, so that a repeat gets the first run's
 * answer instead of running again. claim wraps the first run's responder so that its answer is
 * recorded in a shared Entry. A repeat goes to that Entry, which answers it at once or queues it
 * until record runs. Entry calls responders with no lock held.
 */
#include "velmo/core/ipc_ledger.h"

#include <optional>
#include <vector>

namespace velmo {

struct CallLedger::Entry {
  std::mutex mutex;
  bool answered = false;
  std::optional<CommandAnswer> answer;  // kept when small enough
  std::vector<Responder> repeats;

  void record(const CommandAnswer& a) {
    std::vector<Responder> waiting;
    {
      std::lock_guard lock(mutex);
      answered = true;
      // An answer over the limit is not kept, but answered still becomes true, so later repeats
      // are rejected instead of answered.
      if (a.body.size() <= CALL_LEDGER_ANSWER_LIMIT) answer = a;
      waiting.swap(repeats);
    }
    for (auto& r : waiting) give(r);
  }

  void give(const Responder& r) {
    std::optional<CommandAnswer> copy;
    {
      std::lock_guard lock(mutex);
      copy = answer;
    }
    if (copy) {
      r.answer(std::move(*copy));
    } else {
      r.reject("this call was answered already");
    }
  }

  void add_repeat(const Responder& r) {
    {
      std::lock_guard lock(mutex);
      if (!answered) {
        repeats.push_back(r);
        return;
      }
    }
    give(r);
  }
};

bool CallLedger::claim(const std::string& window_label, const std::string& call_id, const std::string& command,
                       Responder& reply) {
  const std::string key = window_label + '\n' + call_id;
  std::shared_ptr<Entry> entry;
  bool fresh = false;
  {
    std::lock_guard lock(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      entry = it->second.first;
    } else {
      fresh = true;
      entry = std::make_shared<Entry>();
      order_.push_back(key);
      entries_.emplace(key, std::make_pair(entry, std::prev(order_.end())));
      // Past 512 calls the oldest key is dropped. A running call keeps its Entry alive through the
      // wrapped responder, but a repeat of a dropped id is treated as fresh and runs again.
      if (entries_.size() > CALL_LEDGER_SIZE) {
        entries_.erase(order_.front());
        order_.pop_front();
      }
    }
  }
  if (!fresh) {
    entry->add_repeat(reply);
    return false;
  }
  Responder original = reply;
  reply = Responder(
      [entry, original](CommandAnswer answer) {
        entry->record(answer);
        original.answer(std::move(answer));
      },
      command);
  return true;
}

}  // namespace velmo
