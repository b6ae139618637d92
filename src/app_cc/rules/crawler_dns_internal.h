// Test seam of crawler_dns.cpp: the runner that gives a blocking lookup a time limit.
// Any thread; throws nothing beyond allocation.
#pragma once

#include <chrono>
#include <functional>

#include "app_cc/rules/crawler_dns.h"

namespace orvenlix::detail {

// Runs `job` on a thread of its own and returns its answer, or a failed answer when it has
// not finished within `limit` (the thread is then left to finish alone; what it answers is
// dropped) or throws.
DnsAnswer limited_call(std::function<DnsAnswer()> job, std::chrono::milliseconds limit);

}  // namespace orvenlix::detail
