// Cutting an input's text into bounded blocks of whole lines. Lines end with LF, CR LF or
// a lone CR. A line longer than the longest one the reader may hold is skipped and handed
// out as a block of its own marked too_long, so that it still counts as one line.
// One thread at a time. Throws what the source throws.
#pragma once

#include <cstddef>
#include <string>

#include "input_source.h"

namespace orvenlix {

class LineBlocks {
public:
    // `block` is the usual block size, `max_line` the longest line held (>= block).
    LineBlocks(InputSource& src, std::size_t block, std::size_t max_line);

    // Fills `out` with the next lines (the last block of the input may end without a line
    // end). Returns false at the end of the input. With too_long set, `out` is empty and
    // stands for one line that was too long to hold.
    bool next(std::string& out, bool& too_long);

private:
    // Fills `out` up to `want` bytes; false when the input has ended.
    bool fill(std::string& out, std::size_t want);
    // Reads and drops the rest of an over-long line; what follows it becomes the carry.
    void skip_line();

    InputSource& src_;
    std::size_t block_, max_line_;
    std::string carry_;
    bool eof_ = false;
    bool drop_lf_ = false;  // a CR ended the last skipped line: an LF right after belongs to it
};

}  // namespace orvenlix
