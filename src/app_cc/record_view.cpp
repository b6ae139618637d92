#include "record_view.h"

#include "log_parser.h"
#include "text_utils.h"

namespace orvenlix {

bool read_record(std::string_view line, RecordView& r) noexcept {
    if (line.empty()) return false;
    const auto c = static_cast<unsigned char>(line[0]);
    if (!(c > 0x20 && c < 0x80) && is_blank(line)) return false;
    const std::array<std::string_view, 7> f = _split_row(line);
    r.time = trim(f[0]);
    r.action = trim(f[1]);
    r.type = trim(f[2]);
    r.ip = trim(f[3]);
    r.reason = trim(f[4]);
    r.url = trim(f[5]);
    r.ua = trim(f[6]);
    r.seg = _url_first_seg_view(r.url);
    r.hour = static_cast<std::int8_t>(_extract_hour(r.time));
    return true;
}

}  // namespace orvenlix
