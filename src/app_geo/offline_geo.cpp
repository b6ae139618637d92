// Placeholder so that dependants link before the lookup is written.
#include "offline_geo.h"
#include "xdb_searcher.h"
namespace orvenlix {
OfflineGeo::OfflineGeo(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}
OfflineGeo::~OfflineGeo() = default;
std::string OfflineGeo::describe() const { return "未安装离线库"; }
std::optional<GeoInfo> OfflineGeo::query(std::string_view) const { return std::nullopt; }
}  // namespace orvenlix
