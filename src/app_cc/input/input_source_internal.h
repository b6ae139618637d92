// Test seam of InputSource: choosing the gzip inflater of one source, so that tests can
// compare the inflaters on the same bytes. Call before the source's first read.
#pragma once

#include "app_cc/input/gzip_inflate.h"
#include "app_cc/input/input_source.h"

namespace orvenlix::detail {

struct InputSourceSeam {
    static void use_gzip_engine(InputSource& src, GzipEngine engine) { src.gzip_engine_ = engine; }
};

}  // namespace orvenlix::detail
