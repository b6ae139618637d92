/*
 * Sets a record's labels from its source's settled state, then judges it with the source's record
 * count; the second overload finds the method and target itself.
 */
#include "record_labels.h"

#include <utility>

#include "rules.h"

namespace orvenlix {

void label_record(LogRecord& rec, SourceLabels source, Method method, Target target) {
    rec._located = true;
    rec._geo = std::move(source.geo);
    rec._scope = source.scope;
    rec._method = method;
    rec._target = target;
    const JudgementId j = judge_record_id(rec, source.count);
    rec._verdict = j.verdict;
    rec._nat_risk = j.nat_risk;
    rec._vnote = j.note;
}

void label_record(LogRecord& rec, SourceLabels source) {
    const Target target = target_of(rec);
    label_record(rec, std::move(source), method_of(rec).first, target);
}

}  // namespace orvenlix
