// IpTab: the IP 明细 tab — one row per source (all of them, or those the filter bar
// kept), marked when on the allowlist; its context menu asks to add a source to the
// allowlist or to the block list's manual additions.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app_cc_ui/tabs/result_tab.h"

namespace orvenlix {

struct AnalysisReport;
class Allowlist;

class IpTab final : public ResultTab {
    Q_OBJECT
public:
    explicit IpTab(QWidget* parent = nullptr);
    // The rows of `report`'s sources at `kept` (indices into ip_stats), with the allowlist
    // column when `allow` has entries. The table keeps both while it shows them.
    // keep_view (a refresh of the same log): the rows keep the header's sort, the sources
    // selected stay selected and the scroll stays; otherwise the rows sort by records.
    void render(std::shared_ptr<const AnalysisReport> report, std::vector<std::uint32_t> kept,
                std::shared_ptr<const Allowlist> allow, bool keep_view = false);

signals:
    void allowlist_requested(const QString& ip);
    void blocklist_requested(const QString& ip);

private:
    ReportTable* ip_table = nullptr;
};

}  // namespace orvenlix
