// Test support: every change a queue hands on, in order, with the changes of one job picked out.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "exports/queue.h"

namespace fw::exports::testing {

struct Changes {
  std::mutex mu;  // guards jobs
  std::vector<Job> jobs;
  // Queue deps whose change function records here; called on the queue's delivering task.
  QueueDeps deps() {
    QueueDeps d;
    d.Changed = [this](const Job& j) {
      std::lock_guard<std::mutex> l(mu);
      jobs.push_back(j);
    };
    return d;
  }
  std::vector<Job> of(const std::string& id) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<Job> out;
    for (const Job& j : jobs)
      if (j.ID == id) out.push_back(j);
    return out;
  }
};

}  // namespace fw::exports::testing
