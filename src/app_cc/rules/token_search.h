// Whether a text holds one of the sensitive tokens (rules.h), its ASCII letters compared
// without regard to case (other bytes are in no token): the search the target rule makes
// on every record's URL. Two ways with one answer: a byte at a time, and 16 positions a
// step with SSSE3 where the processor has it (has_sensitive_token picks once).
// Any thread; nothing throws.
#pragma once

#include <string_view>

namespace orvenlix {

bool has_sensitive_token(std::string_view text) noexcept;

namespace detail {

bool has_sensitive_token_bytewise(std::string_view text) noexcept;
// Whether has_sensitive_token_ssse3 may be called here.
bool cpu_has_ssse3() noexcept;
bool has_sensitive_token_ssse3(std::string_view text) noexcept;

}  // namespace detail

}  // namespace orvenlix
