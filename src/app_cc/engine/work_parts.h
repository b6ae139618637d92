// Cutting a job of the analysis core into parts over a given number of threads: the
// caller's and helpers that live only for the call. Any thread may call; every part has
// finished when it returns. Throws what a part throws (the first part's failure first); no
// other error of its own.
#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <string>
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

// Text made of [0, n) in order, in chunks of `chunk` items made side by side on `threads`
// threads: make(from, to, out) appends the text of items [from, to) to `out` (on any of
// the threads), emit(text) takes the chunks' texts in order, on the calling thread, while
// the next chunks are made. At most 2 * threads chunks' texts are held at once (each
// cleared and used again). `threads` 0 counts as 1; `chunk` is at least 1. `Text`: any
// text with clear(), std::string by default.
template <class Text = std::string, class Make, class Emit>
void make_in_chunks(unsigned threads, std::size_t n, std::size_t chunk, Make&& make, Emit&& emit) {
    const std::size_t t = std::max(threads, 1u);
    chunk = std::max<std::size_t>(chunk, 1);
    std::vector<Text> made(t), making(t);
    std::size_t pending = 0;  // chunks in `made` not yet emitted
    for (std::size_t at = 0; at < n || pending > 0;) {
        const std::size_t round = std::min(t, (n - at + chunk - 1) / chunk);
        // (part 0 runs on the calling thread: it emits the last round's texts first)
        run_in_parts(std::max<std::size_t>(round, 1), std::max<std::size_t>(round, 1), [&](std::size_t p, std::size_t) {
            if (p == 0)
                for (std::size_t i = 0; i < pending; ++i) emit(static_cast<const Text&>(made[i]));
            if (p < round) {
                making[p].clear();
                const std::size_t from = at + p * chunk;
                make(from, std::min(n, from + chunk), making[p]);
            }
        });
        std::swap(made, making);
        pending = round;
        at = std::min(n, at + round * chunk);
    }
}

}  // namespace orvenlix
