#include "app_cc/engine/row_carry.h"

#include <cassert>

namespace orvenlix {

void RowCarry::place(IpRows& rows, std::vector<std::uint32_t>& dest) noexcept {
    assert(rows.size() == dest.size());
    for (std::size_t j = 0; j < dest.size(); ++j) {
        // Each swap puts one row where it goes; the row that comes to j goes on.
        while (dest[j] != NONE && dest[j] != j) {
            const std::uint32_t k = dest[j];
            assert(k < dest.size() && dest[k] != k);
            std::swap(rows[j], rows[k]);
            std::swap(dest[j], dest[k]);
        }
    }
}

}  // namespace orvenlix
