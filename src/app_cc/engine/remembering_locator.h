// RememberingLocator: a locator in front of another that remembers where every source was
// placed, so that the refreshes of a followed log ask the inner locator only for the
// sources it has not seen (memory: one entry per distinct source, as the analysis's own).
// Threads: one thread at a time. Throws what the inner locator throws.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "app_geo/geo_types.h"

namespace orvenlix {

class RememberingLocator final : public GeoLocator {
public:
    explicit RememberingLocator(GeoLocator& inner) : inner_(inner) {}

    GeoMap query(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        return inner_.query(ips, options);
    }
    GeoAnswers locate(const std::vector<std::string>& ips, const GeoQueryOptions& options) override {
        std::vector<std::string> fresh;
        for (const std::string& ip : ips)
            if (!place_.contains(ip)) fresh.push_back(ip);
        if (!fresh.empty()) {
            GeoAnswers got = inner_.locate(fresh, options);
            const auto base = static_cast<std::uint32_t>(places_.size());
            for (std::size_t k = 0; k < fresh.size(); ++k)
                place_[fresh[k]] = got.place_of[k] == GeoAnswers::ABSENT ? GeoAnswers::ABSENT : base + got.place_of[k];
            for (GeoInfo& g : got.places) places_.push_back(std::move(g));
        }
        GeoAnswers out;
        out.places = places_;
        out.place_of.reserve(ips.size());
        for (const std::string& ip : ips) out.place_of.push_back(place_.at(ip));
        return out;
    }

private:
    GeoLocator& inner_;
    std::unordered_map<std::string, std::uint32_t> place_;
    std::vector<GeoInfo> places_;
};

}  // namespace orvenlix
