// Fixed texts and the window's style sheet of the desktop; the colour and label tables
// are the core's (report_texts.h), shared with the HTML report.
// Constant data only; any thread may read it. Nothing here throws.
#pragma once

#include <QString>

#include <array>
#include <string_view>

#include "app_cc/outputs/blocklist.h"
#include "app_cc/report/report_texts.h"
#include "app_cc/version.h"

namespace orvenlix {

inline constexpr const char* APP_TITLE = "Orvenlix";
inline constexpr const char* APP_VERSION = ORVENLIX_VERSION;

// The main window's style sheet; dialogs parented to the window take it too.
inline constexpr const char* STYLE =
    "QWidget { font-family: \"Microsoft YaHei UI\", \"Microsoft YaHei\", \"Segoe UI\", sans-serif; "
    "font-size: 12px; color: #1f2430; }\n"
    "QMainWindow, QDialog { background: #f4f6fa; }\n"
    "QFrame#TopBar { background: #ffffff; border-bottom: 1px solid #dfe3ec; }\n"
    "QGroupBox { background: #ffffff; border: 1px solid #e2e6ef; border-radius: 8px; margin-top: 14px; "
    "padding: 10px 10px 8px 10px; font-weight: 600; }\n"
    "QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 5px; color: #3b4a63; }\n"
    "QPushButton { background: #ffffff; border: 1px solid #ccd3e0; border-radius: 6px; padding: 5px 12px; "
    "min-height: 20px; }\n"
    "QPushButton:hover { background: #f0f4fd; border-color: #7d97e0; }\n"
    "QPushButton:pressed { background: #e3eafb; }\n"
    "QPushButton:focus { border-color: #2f6bdd; }\n"
    "QToolButton { background: #ffffff; border: 1px solid #ccd3e0; border-radius: 6px; padding: 5px 8px; "
    "min-height: 20px; }\n"
    "QToolButton:hover { background: #f0f4fd; border-color: #7d97e0; }\n"
    "QToolButton:focus { border-color: #2f6bdd; }\n"
    "QToolButton:disabled { color: #a8b0be; background: #f6f7fa; border-color: #e3e6ee; }\n"
    "QToolButton::menu-indicator { image: none; width: 0; }\n"
    "QPushButton:disabled { color: #a8b0be; background: #f6f7fa; border-color: #e3e6ee; }\n"
    "QPushButton#Primary { background: #2f6bdd; border: 1px solid #2f6bdd; color: #ffffff; font-weight: 600; "
    "padding: 6px 16px; }\n"
    "QPushButton#Primary:hover { background: #3d79ea; }\n"
    "QPushButton#Primary:focus { border-color: #173f8a; }\n"
    "QPushButton#Danger { background: #fff1f0; border-color: #f0b7b2; color: #b3352b; }\n"
    "QLineEdit, QComboBox { background: #ffffff; border: 1px solid #ccd3e0; border-radius: 6px; "
    "padding: 4px 6px; }\n"
    "QLineEdit:focus, QComboBox:focus { border-color: #2f6bdd; }\n"
    "QTabWidget::pane { background: #ffffff; border: 1px solid #e2e6ef; border-radius: 8px; top: -1px; }\n"
    "QTabBar::tab { background: #eef1f7; border: 1px solid #e2e6ef; border-bottom: none; "
    "border-top-left-radius: 7px; border-top-right-radius: 7px; padding: 6px 14px; margin-right: 2px; "
    "color: #55617a; }\n"
    "QTabBar::tab:selected { background: #ffffff; color: #2f6bdd; font-weight: 600; }\n"
    "QTabBar::tab:focus { border-color: #2f6bdd; }\n"
    "QTableView, QTableWidget { background: #ffffff; border: 1px solid #e2e6ef; border-radius: 8px; "
    "gridline-color: #eef1f7; selection-background-color: #e3eafb; selection-color: #1f2430; }\n"
    "QHeaderView::section { background: #f3f6fc; border: 1px solid #e2e6ef; padding: 5px 6px; "
    "color: #3b4a63; font-weight: 600; }\n"
    "QProgressBar { border: 1px solid #ccd3e0; border-radius: 6px; background: #eef1f7; text-align: center; }\n"
    "QProgressBar::chunk { background: #2f6bdd; border-radius: 5px; }\n"
    "QLabel#Kpi { background: #ffffff; border: 1px solid #e2e6ef; border-radius: 8px; padding: 8px 10px; }\n"
    "QLabel#KpiVal { font-size: 22px; font-weight: 700; color: #2f6bdd; }\n"
    "QLabel#KpiLbl { font-size: 11px; color: #7a8499; }\n"
    "QLabel#StatusOK { color: #1f9d55; font-weight: 600; }\n"
    "QLabel#StatusWarn { color: #c47d12; font-weight: 600; }\n";

// The tables' context menu, set on the menu itself: the pages' scroll areas take every
// border off their children, popups included.
inline constexpr const char* MENU_STYLE =
    "QMenu { background: #ffffff; border: 1px solid #ccd3e0; padding: 4px 0; }\n"
    "QMenu::item { padding: 5px 24px 5px 16px; }\n"
    "QMenu::item:selected { background: #e3eafb; color: #1f2430; }\n"
    "QMenu::item:disabled { color: #a8b0be; }\n"
    "QMenu::separator { height: 1px; background: #e2e6ef; margin: 4px 8px; }\n";

// The block-list formats as the export dialog names them, and the name proposed for the file.
struct BlocklistFormatText {
    BlocklistFormat format;
    const char* label;
    const char* file_name;
};
inline constexpr std::array<BlocklistFormatText, 4> BLOCKLIST_FORMAT_TEXTS = {{
    {BlocklistFormat::plain, "纯文本（每行一个地址）", "blocklist.txt"},
    {BlocklistFormat::nginx, "nginx（deny 规则）", "blocklist_nginx.conf"},
    {BlocklistFormat::ipset, "ipset（ipset restore 文件）", "blocklist.ipset"},
    {BlocklistFormat::cidr, "CIDR 汇总（/24、/64 网段与单个地址）", "blocklist_cidr.txt"},
}};
static_assert(BLOCKLIST_FORMAT_TEXTS.size() == BLOCKLIST_FORMATS.size());

// The data directory's lists: the allowlist and the manual additions to block lists.
inline constexpr const char* ALLOWLIST_FILE = "allowlist.txt";
inline constexpr const char* BLOCKLIST_EXTRA_FILE = "blocklist_extra.txt";

// The choices of the detail filter's two combo boxes after 「全部」: a block type by its key
// and its text, and the scopes (shown by their labels). The boxes hold the key and the
// scope as item data.
struct TypeChoice {
    const char* key;
    const char* text;
};
inline constexpr std::array<TypeChoice, 3> FILTER_TYPES = {{
    {"iplist", "iplist(黑名单IP)"},
    {"ua", "ua(异常UA)"},
    {"challenge", "challenge(挑战洪水)"},
}};
inline constexpr std::array<Scope, 4> FILTER_SCOPES = {Scope::mainland, Scope::greater_cn, Scope::foreign,
                                                       Scope::unknown};
inline constexpr const char* FILTER_ALL = "全部";

}  // namespace orvenlix
