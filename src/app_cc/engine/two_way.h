// Splitting a job of the analysis core over two threads: the caller's and one helper that
// lives only for the call. Any thread may call; both tasks have finished when it returns.
// Throws what a task throws (the caller's task first); no other error of its own.
#pragma once

#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>

namespace orvenlix {

// Jobs smaller than this many items are not worth a second thread.
inline constexpr std::size_t TWO_WAY_MIN_ITEMS = 1 << 14;

// Runs `second` on a helper thread while `first` runs on the calling thread, and waits for
// both. When no thread can be started, runs them one after the other instead.
template <class First, class Second>
void run_two_way(First&& first, Second&& second) {
    std::exception_ptr second_error;
    std::thread helper;
    try {
        helper = std::thread([&second, &second_error] {
            try {
                second();
            } catch (...) {
                second_error = std::current_exception();
            }
        });
    } catch (const std::system_error&) {
        first();
        second();
        return;
    }
    std::exception_ptr first_error;
    try {
        first();
    } catch (...) {
        first_error = std::current_exception();
    }
    helper.join();
    if (first_error) std::rethrow_exception(first_error);
    if (second_error) std::rethrow_exception(second_error);
}

}  // namespace orvenlix
