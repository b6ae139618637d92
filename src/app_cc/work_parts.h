// Cutting a job of the analysis core into parts over a given number of threads: the
// caller's and helpers that live only for the call. Any thread may call; every part has
// finished when it returns. Throws what a part throws (the first part's failure first); no
// other error of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace orvenlix {

// Runs part(from, to) over [0, n) cut into `parts` ranges of about equal size, in order:
// the first range on the calling thread, each other one on a helper thread. A range whose
// thread cannot be started runs on the calling thread after the first. `parts` is at most
// n and at least 1.
template <class Part>
void run_in_parts(std::size_t parts, std::size_t n, Part&& part) {
    if (parts > n) parts = n;
    if (parts <= 1) {
        part(std::size_t{0}, n);
        return;
    }
    auto from = [&](std::size_t i) { return n / parts * i + std::min(i, n % parts); };
    std::vector<std::exception_ptr> errors(parts);
    std::vector<std::thread> helpers;
    std::vector<std::size_t> not_started;
    helpers.reserve(parts - 1);
    for (std::size_t i = 1; i < parts; ++i) {
        try {
            helpers.emplace_back([&, i] {
                try {
                    part(from(i), from(i + 1));
                } catch (...) {
                    errors[i] = std::current_exception();
                }
            });
        } catch (const std::system_error&) {
            not_started.push_back(i);
        }
    }
    try {
        part(from(0), from(1));
        for (std::size_t i : not_started) part(from(i), from(i + 1));
    } catch (...) {
        errors[0] = std::current_exception();
    }
    for (std::thread& t : helpers) t.join();
    for (const std::exception_ptr& e : errors)
        if (e) std::rethrow_exception(e);
}

}  // namespace orvenlix
