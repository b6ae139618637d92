// ReportTable: the read-only tables of the result tabs. A QTableView over a lazily read row
// source, shown through a permutation (no per-cell objects), so that 100,000 rows fill and
// sort quickly. A table keeps its first column in place when scrolled sideways, cuts long
// cells (the whole text on hover) and shows its row count under the rows; where header
// sorting is on, the first click on a count sorts it largest first. Ctrl+C copies the selected rows; a context menu
// copies a cell, the rows or the IP and asks for the IP filter (and, where list actions are
// on, for the allowlist or the block list); Ctrl+Tab leaves the table. Interface thread only.
// Throws std::out_of_range for a cell outside the table; otherwise only allocation failures.
#pragma once

#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVector>

#include <memory>
#include <optional>
#include <variant>
#include <vector>

class QLabel;
class QMenu;

namespace orvenlix {

// One cell: a text, or an integer that shows as decimal text and orders by value.
using Cell = std::variant<QString, qint64>;
using TableRow = QVector<Cell>;

// Rows supplied on demand. A source is immutable once handed to a table; the table may
// ask for any cell any number of times (painting, sorting, sizing).
class TableSource {
public:
    virtual ~TableSource() = default;
    virtual int row_count() const = 0;
    virtual Cell cell(int row, int col) const = 0;  // a column the row lacks reads ""
    // The rows of the whole table these rows were picked from (a filter's input), for the
    // row count "显示 3 / 120 行"; by default these rows are the whole table.
    virtual int total_row_count() const { return row_count(); }
};

// A source over rows held in memory.
std::shared_ptr<const TableSource> make_rows_source(std::vector<TableRow> rows);

// Decimal text of a cell ("11843").
QString cell_text(const Cell& c);
// The row-count line under a table: "共 120 行", or "显示 3 / 120 行" for rows picked from
// more (a table never filled shows no line).
QString row_count_text(int shown, int total);

namespace detail {
class ReportModel;     // the item model behind ReportTable (report_table.cpp)
class SizingDelegate;  // its item delegate
}  // namespace detail

class ReportTable : public QTableView {
    Q_OBJECT
public:
    // An empty table: the last column stretches, no editing, a click selects the row, no
    // row numbers, columns sized to their titles once shown; header sorting off, and no sort column
    // yet (switched on, it keeps the order given). Header sorting is QTableView::setSortingEnabled; when on, a header click sorts
    // stably from the displayed order, toggling ascending/descending as Qt does; the first
    // click on a column of numbers sorts it descending, on any other column ascending.
    explicit ReportTable(const QStringList& headers, QWidget* parent = nullptr);

    // Fills the table: titles set again, the rows shown, columns sized to their contents
    // (at most MAX_COLUMN_WIDTH each), the row count under them, and with sort_col a stable
    // descending sort by that column (indicator set to it); without one the rows follow the
    // header's sort indicator, if any. Integers order by value, a column of IP addresses by
    // address (IPv4 before IPv6), a column of decimal numbers in text ("12.5") by value,
    // other texts by QString::localeAwareCompare (an integer among texts as its decimal
    // text). A null source means no rows. Throws std::out_of_range,
    // before changing anything, for a sort column outside the headers.
    // Header sorting, when on, is suspended during the fill and restored afterwards
    // without moving any row.
    void set_table(const QStringList& headers, std::shared_ptr<const TableSource> rows, std::optional<int> sort_col);
    void set_table(const QStringList& headers, std::vector<TableRow> rows, std::optional<int> sort_col);

    int row_count() const;
    int column_count() const;
    Cell cell(int view_row, int col) const;     // in displayed (sorted) order
    QString text(int view_row, int col) const;  // cell_text of cell()
    QStringList headers() const;
    int source_row(int view_row) const;  // the source row shown at view_row

    // The header row and the selected rows (in displayed order), every column (the marks
    // such as 白名单 included), cells as cell_text, separated by TAB and rows ended by
    // a line feed; empty when nothing is selected.
    QString selected_rows_text() const;
    // The column titled "IP", or -1.
    int ip_column() const;
    // Puts selected_rows_text on the clipboard (nothing when nothing is selected).
    void copy_selected_rows() const;

    // Adds 「加入白名单」 and 「加入封禁名单」 for the row's IP to the context menu (off by default).
    void set_list_actions(bool on) { _list_actions = on; }
    // The context menu of a cell (selecting its row first), as a right click shows it.
    std::unique_ptr<QMenu> context_menu(int view_row, int col);

    // The row-count line under the rows, as row_count_text says it.
    QString row_count_line() const;
    // What hovering over a cell shows: its whole text when the cell is too narrow for it
    // (cut to MAX_TOOLTIP_CODE_POINTS, in lines of TOOLTIP_LINE_CODE_POINTS), else nothing.
    QString cell_tooltip(int view_row, int col) const;
    // The view of the first column that stays in place over the rows when the table is
    // scrolled sideways (sharing the model and the selection).
    QTableView* frozen_column() const { return _frozen; }

    // Rows measured per column when sizing columns to their contents (the rows in view
    // first, then the rows next to them): Qt's default of 1,000 already costs about
    // 150 ms for 11 columns, and measuring all of 100,000 rows would take seconds.
    static constexpr int RESIZE_SAMPLE_ROWS = 200;
    // Widest a column is sized to its contents (the last one still stretches to fill the
    // table unless it holds numbers): long URLs and method lists are cut, so that the IP
    // table fits 1366 pixels.
    static constexpr int MAX_COLUMN_WIDTH = 220;
    // Longest text a cell draws (the rest is cut anyway), so that a huge probe URL costs
    // no more to measure and paint than a long one; copies and exports keep it whole.
    static constexpr int MAX_SHOWN_CODE_POINTS = 400;
    static constexpr int MAX_TOOLTIP_CODE_POINTS = 2000;
    static constexpr int TOOLTIP_LINE_CODE_POINTS = 100;

signals:
    // The user asked to show only this IP's details.
    void filter_by_ip_requested(const QString& ip);
    // The user asked to add this IP to the allowlist / to the block list's manual additions.
    void allowlist_requested(const QString& ip);
    void blocklist_requested(const QString& ip);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void updateGeometries() override;

private:
    detail::ReportModel* _model;
    detail::SizingDelegate* _delegate;
    QTableView* _frozen;  // the first column, kept in place
    QLabel* _count;       // the row-count line
    bool _sized_when_shown = false;
    bool _list_actions = false;
    bool _placing = false;  // inside _place_children
    void _resize_columns();
    void _build_frozen_column();
    void _place_children();
    void _sort_from_frozen_header(int section);
};

}  // namespace orvenlix
