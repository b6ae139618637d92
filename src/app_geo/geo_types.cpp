/*
 * Builds GeoError's what() text from its kind: a fixed text when no database is installed, the
 * facts wrapped with the reinstall hint for a damaged one, and the facts alone otherwise.
 */
#include "geo_types.h"

#include <utility>

namespace orvenlix {

namespace {

std::string window_text(GeoFailure kind, const std::string& facts) {
    switch (kind) {
    case GeoFailure::no_database: return NO_OFFLINE_DB;
    case GeoFailure::damaged_database: return "离线库文件已损坏（" + facts + "），" + REINSTALL_HINT;
    case GeoFailure::other: break;
    }
    return facts;
}

}  // namespace

GeoError::GeoError(GeoFailure kind, std::string facts)
    : std::runtime_error(window_text(kind, facts)), kind_(kind), facts_(std::move(facts)) {}

}  // namespace orvenlix
