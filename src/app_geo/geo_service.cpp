// Placeholder so that dependants link before the service is written.
#include "geo_service.h"
namespace orvenlix {
class GeoCache {};
class OnlineGeo {};
GeoService::GeoService(std::filesystem::path data_dir, GeoServiceOptions options)
    : data_dir_(std::move(data_dir)), options_(std::move(options)) {
    std::filesystem::create_directories(data_dir_);
    offline_ = std::make_shared<OfflineGeo>(data_dir_);
}
GeoService::~GeoService() = default;
bool GeoService::reload_offline() { return false; }
bool GeoService::offline_available() const { return false; }
std::shared_ptr<const OfflineGeo> GeoService::offline() const { return offline_; }
std::filesystem::path GeoService::install_offline(const std::string&, const ProgressCallback&, const CancelCheck&) {
    throw GeoError("not available yet");
}
nlohmann::ordered_json GeoService::meta() const { return nlohmann::ordered_json::object(); }
GeoMap GeoService::query(const std::vector<std::string>&, const std::string&, bool, const ProgressCallback&, const CancelCheck&) {
    throw GeoError("离线库尚未安装，请先点击「更新离线库」下载");
}
void GeoService::close() {}
}  // namespace orvenlix
