// A record's labels: the one place that annotates a LogRecord (its place, scope, method,
// target, verdict, NAT risk and note) from what the run settled for its source. Used by
// the record-level analysis (analyze) and by the records file (record_pass.h), so that both
// label a record alike.
// Any thread (a call touches the one record only); allocation failures only.
#pragma once

#include <cstdint>
#include <memory>

#include "geo_types.h"
#include "log_record.h"
#include "vocabulary.h"

namespace orvenlix {

// What a record's source settled: its place (null: nothing known), scope and number of
// records (0 for a record without a source IP).
struct SourceLabels {
    std::shared_ptr<const GeoInfo> geo;
    Scope scope = Scope::unknown;
    std::int64_t count = 0;
};

// Labels `rec` from its source; method and target given when found beforehand (they
// depend on the record's own fields only).
void label_record(LogRecord& rec, SourceLabels source, Method method, Target target);
// The same, finding the method and target here.
void label_record(LogRecord& rec, SourceLabels source);

}  // namespace orvenlix
