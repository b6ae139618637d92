// ReportTable: the read-only tables of the result tabs. A QTableView over a lazily read row
// source, shown through a permutation (no per-cell objects), so that 100,000 rows fill and
// sort quickly. Ctrl+C copies the selected rows; a context menu copies a cell, the rows or
// the IP and asks for the IP filter (and, where list actions are on, for the allowlist or
// the block list); Ctrl+Tab leaves the table. Interface thread only.
// Throws std::out_of_range for a cell outside the table; otherwise only allocation failures.
#pragma once

#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVector>

#include <memory>
#include <optional>

class QMenu;
#include <variant>
#include <vector>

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
};

// A source over rows held in memory.
std::shared_ptr<const TableSource> make_rows_source(std::vector<TableRow> rows);

// Decimal text of a cell.
QString cell_text(const Cell& c);

namespace detail {
class ReportModel;  // the item model behind ReportTable (report_table.cpp)
}  // namespace detail

class ReportTable : public QTableView {
    Q_OBJECT
public:
    // An empty table: the last column stretches, no editing, a click selects the row, no
    // row numbers, columns sized to their titles; header sorting off. Header sorting is
    // QTableView::setSortingEnabled; when on, a header click sorts stably from the
    // displayed order, toggling ascending/descending as Qt does.
    explicit ReportTable(const QStringList& headers, QWidget* parent = nullptr);

    // Fills the table: titles set again, the rows shown, columns sized to their contents,
    // and with sort_col a stable descending sort by that column (indicator set to it).
    // Integers order by value, a column of IP addresses by address (IPv4 before IPv6),
    // other texts by QString::localeAwareCompare (an integer among texts as its decimal
    // text). A null source means no rows. Throws std::out_of_range,
    // before changing anything, for a sort column outside the headers.
    // Header sorting, when on, is suspended during the fill and restored afterwards
    // without moving any row.
    void set_table(const QStringList& headers, std::shared_ptr<const TableSource> rows, std::optional<int> sort_col);
    void set_table(const QStringList& headers, std::vector<TableRow> rows, std::optional<int> sort_col);

    int row_count() const;
    int column_count() const;
    Cell cell(int view_row, int col) const;  // in displayed (sorted) order
    QString text(int view_row, int col) const;
    QStringList headers() const;
    int source_row(int view_row) const;  // the source row shown at view_row

    // The header row and the selected rows (in displayed order), every column, cells
    // separated by TAB and rows ended by a line feed; empty when nothing is selected.
    QString selected_rows_text() const;
    // The column titled "IP", or -1.
    int ip_column() const;
    // Puts selected_rows_text on the clipboard (nothing when nothing is selected).
    void copy_selected_rows() const;

    // Adds 「加入白名单」 and 「加入封禁名单」 for the row's IP to the context menu (off by default).
    void set_list_actions(bool on) { _list_actions = on; }
    // The context menu of a cell (selecting its row first), as a right click shows it.
    std::unique_ptr<QMenu> context_menu(int view_row, int col);

    // Rows measured per column when sizing columns to their contents (the rows in view
    // first, then the rows next to them): Qt's default of 1,000 already costs about
    // 150 ms for 11 columns, and measuring all of 100,000 rows would take seconds.
    static constexpr int RESIZE_SAMPLE_ROWS = 200;
    // Widest a column other than the last is sized to its contents.
    static constexpr int MAX_COLUMN_WIDTH = 360;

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

private:
    detail::ReportModel* _model;
    bool _sized_when_shown = false;
    bool _list_actions = false;
    void _resize_columns();
};

}  // namespace orvenlix
