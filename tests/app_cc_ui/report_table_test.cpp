// ReportTable: configuration, filling, the descending count sort and its stability, Qt's
// locale-aware text order, header clicks (numbers first largest), refills after a user sort,
// numbers in plain digits, the row count, the frozen first column, cut cells and their hover text.
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QItemSelectionModel>
#include <QtTest>

#include <algorithm>
#include <random>
#include <stdexcept>

#include "app_cc_ui/report_table.h"

using namespace orvenlix;

namespace {

const QStringList HEADERS = {QStringLiteral("IP"), QStringLiteral("次数"), QStringLiteral("国家"),
                             QStringLiteral("编号")};

// (ip, count, country, id): the id tells each row's cells apart.
TableRow row(const QString& ip, qint64 count, const QString& country, qint64 id) { return {ip, count, country, id}; }

QStringList column_texts(const ReportTable& t, int col) {
    QStringList out;
    for (int r = 0; r < t.row_count(); ++r) out << t.text(r, col);
    return out;
}

// Every displayed row holds the cells of one source row: ip "ip<id>" and country "c<id % 3>".
void verify_rows_intact(const ReportTable& t) {
    for (int r = 0; r < t.row_count(); ++r) {
        const qint64 id = std::get<qint64>(t.cell(r, 3));
        QCOMPARE(t.text(r, 0), QStringLiteral("ip%1").arg(id));
        QCOMPARE(t.text(r, 2), QStringLiteral("c%1").arg(id % 3));
    }
}

std::vector<TableRow> id_rows(const std::vector<qint64>& counts) {
    std::vector<TableRow> rows;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const qint64 id = static_cast<qint64>(i);
        rows.push_back(row(QStringLiteral("ip%1").arg(id), counts[i], QStringLiteral("c%1").arg(id % 3), id));
    }
    return rows;
}

void click_header(ReportTable& t, int section) {
    QHeaderView* h = t.horizontalHeader();
    const QPoint at(h->sectionViewportPosition(section) + h->sectionSize(section) / 2, h->height() / 2);
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// Rows picked from a larger whole, as a filter leaves them.
class PickedRows final : public TableSource {
public:
    PickedRows(int rows, int total) : _rows(rows), _total(total) {}
    int row_count() const override { return _rows; }
    int total_row_count() const override { return _total; }
    Cell cell(int row, int col) const override {
        return col == 1 ? Cell(qint64(row)) : Cell(QStringLiteral("r%1").arg(row));
    }

private:
    int _rows, _total;
};

}  // namespace

class ReportTableTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void new_table_is_empty_and_read_only();
    void fill_without_sort_keeps_the_given_order();
    void count_sort_descending_and_stable();
    void text_sort_follows_locale_aware_compare_data();
    void text_sort_follows_locale_aware_compare();
    void integers_of_the_count_column_align_right();
    void header_clicks_sort_stably();
    void refill_after_user_sort();
    void selection_follows_sort();
    void columns_are_sized_to_their_contents();
    void column_sizes_are_qt_measures_of_the_texts();
    void cells_out_of_range_throw_and_leave_the_table();
    void address_column_sorts_by_address();
    void ctrl_c_copies_the_selected_rows();
    void ctrl_tab_leaves_the_table();
    void first_click_sorts_numbers_largest_first_data();
    void first_click_sorts_numbers_largest_first();
    void numbers_show_plain_digits_and_sort_by_value();
    void row_count_line_says_shown_of_total();
    void first_column_stays_when_scrolled_sideways();
    void long_cells_are_cut_with_the_whole_text_on_hover();
    void context_menu_keeps_its_border_in_a_borderless_page();
    void last_column_fills_the_table_unless_it_holds_numbers();
};

void ReportTableTest::initTestCase() {
    // A collating locale, so that locale-aware order differs from code-point order.
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
    QVERIFY(QStringLiteral("中国").localeAwareCompare(QStringLiteral("美国")) > 0);  // zhong after mei
}

void ReportTableTest::new_table_is_empty_and_read_only() {
    ReportTable t(HEADERS);
    QCOMPARE(t.row_count(), 0);
    QCOMPARE(t.column_count(), 4);
    QCOMPARE(t.headers(), HEADERS);
    QCOMPARE(t.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("次数"));
    QVERIFY(t.horizontalHeader()->stretchLastSection());
    QCOMPARE(t.editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(t.selectionBehavior(), QAbstractItemView::SelectRows);
    QVERIFY(t.verticalHeader()->isHidden());
    // Header sorting off, nothing sorted yet; no row count before a fill.
    QVERIFY(!t.isSortingEnabled());
    QCOMPARE(t.horizontalHeader()->sortIndicatorSection(), -1);
    QCOMPARE(t.row_count_line(), QString());
}

void ReportTableTest::fill_without_sort_keeps_the_given_order() {
    ReportTable t(HEADERS);
    t.set_table(HEADERS, id_rows({3, 1, 2}), std::nullopt);
    QCOMPARE(column_texts(t, 1), (QStringList{"3", "1", "2"}));
    QCOMPARE(t.cell(1, 1), Cell(qint64(1)));
    QCOMPARE(t.source_row(2), 2);

    // New titles and fewer rows replace the old ones wholly; a short row reads "".
    const QStringList two = {QStringLiteral("/16 网段"), QStringLiteral("次数")};
    t.set_table(two, std::vector<TableRow>{{QStringLiteral("1.2"), qint64(5)}, {QStringLiteral("3.4")}}, std::nullopt);
    QCOMPARE(t.headers(), two);
    QCOMPARE(t.column_count(), 2);
    QCOMPARE(t.row_count(), 2);
    QCOMPARE(t.text(1, 1), QString());
    QCOMPARE(t.model()->data(t.model()->index(0, 1)).toString(), QStringLiteral("5"));

    t.set_table(two, std::vector<TableRow>{}, 1);
    QCOMPARE(t.row_count(), 0);
}

void ReportTableTest::count_sort_descending_and_stable() {
    ReportTable t(HEADERS);
    t.set_table(HEADERS, id_rows({9, 10, 131}), 1);
    QCOMPARE(column_texts(t, 1), (QStringList{"131", "10", "9"}));  // by value, not as text
    QCOMPARE(t.horizontalHeader()->sortIndicatorSection(), 1);
    QCOMPARE(t.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // Equal counts keep the order they were given in.
    t.set_table(HEADERS, id_rows({5, 7, 5, 7, 5, -1, 1000000000000}), 1);
    QCOMPARE(column_texts(t, 3), (QStringList{"6", "1", "3", "0", "2", "4", "5"}));
    verify_rows_intact(t);
    // Rows in order already keep their places; one out of place moves.
    const std::pair<std::vector<qint64>, QStringList> in_order[] = {
        {{7, 7, 5, 5, 1}, {"0", "1", "2", "3", "4"}},
        {{7, 5, 5, 1, 7}, {"0", "4", "1", "2", "3"}},
        {{1, 5, 5, 7, 7}, {"3", "4", "1", "2", "0"}},
    };
    for (const auto& [counts, ids] : in_order) {
        t.set_table(HEADERS, id_rows(counts), 1);
        QCOMPARE(column_texts(t, 3), ids);
    }

    // A text column sorts descending, stably too (ids 0,3 share c0; 1,4 share c1).
    t.set_table(HEADERS, id_rows({1, 1, 1, 1, 1}), 2);
    QCOMPARE(column_texts(t, 3), (QStringList{"2", "1", "4", "0", "3"}));
    QCOMPARE(t.horizontalHeader()->sortIndicatorSection(), 2);
}

void ReportTableTest::text_sort_follows_locale_aware_compare_data() {
    QTest::addColumn<int>("distinct");
    QTest::newRow("few texts") << 40;
    QTest::newRow("many texts (collation keys)") << 3000;
}

void ReportTableTest::text_sort_follows_locale_aware_compare() {
    QFETCH(int, distinct);
    const QStringList pool = {QString(),
                              QStringLiteral("a"),
                              QStringLiteral("B"),
                              QStringLiteral("b"),
                              QStringLiteral("中国"),
                              QStringLiteral("美国"),
                              QStringLiteral("10.0.0.2"),
                              QStringLiteral("9.1.1.1"),
                              QStringLiteral("Ä"),
                              QStringLiteral("z z"),
                              QStringLiteral("未知"),
                              QStringLiteral("-")};
    std::mt19937 rng(7);
    std::vector<TableRow> rows;
    for (int i = 0; i < 2 * distinct; ++i) {
        const int k = static_cast<int>(rng() % static_cast<unsigned>(distinct));
        const QString text = k < pool.size() ? pool[k] : pool[k % pool.size()] + QString::number(k);
        rows.push_back({text, qint64(i)});
    }
    ReportTable t({QStringLiteral("t"), QStringLiteral("n")});
    t.set_table({QStringLiteral("t"), QStringLiteral("n")}, rows, 0);
    QCOMPARE(t.row_count(), 2 * distinct);
    for (int r = 1; r < t.row_count(); ++r) {
        const QString prev = t.text(r - 1, 0), next = t.text(r, 0);
        const int c = QString::localeAwareCompare(prev, next);
        if (c < 0) QFAIL(qPrintable(QStringLiteral("row %1: '%2' before '%3'").arg(r).arg(prev, next)));
        if (c == 0) QVERIFY(std::get<qint64>(t.cell(r - 1, 1)) < std::get<qint64>(t.cell(r, 1)));
    }
}

void ReportTableTest::integers_of_the_count_column_align_right() {
    ReportTable t({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    t.set_table({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                std::vector<TableRow>{{QStringLiteral("x"), qint64(3), qint64(4)},
                                      {qint64(1), QStringLiteral("3"), QStringLiteral("y")}},
                std::nullopt);
    const auto align = [&](int r, int c) { return t.model()->data(t.model()->index(r, c), Qt::TextAlignmentRole); };
    QCOMPARE(align(0, 1).toInt(), int(Qt::AlignRight | Qt::AlignVCenter));  // integer in column 1
    QVERIFY(!align(1, 1).isValid());                                        // text in column 1: default
    QVERIFY(!align(0, 2).isValid());                                        // integer elsewhere: default
    QVERIFY(!align(1, 0).isValid());
    QCOMPARE(t.model()->data(t.model()->index(1, 0)).toString(), QStringLiteral("1"));
}

void ReportTableTest::header_clicks_sort_stably() {
    ReportTable t(HEADERS);
    t.setSortingEnabled(true);
    t.resize(600, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_table(HEADERS, id_rows({2, 9, 2, 9, 4, 4}), 1);
    QVERIFY(t.isSortingEnabled());
    QCOMPARE(column_texts(t, 3), (QStringList{"1", "3", "4", "5", "0", "2"}));

    // A new column sorts ascending first; equal countries keep the count order.
    click_header(t, 2);
    QCOMPARE(t.horizontalHeader()->sortIndicatorSection(), 2);
    QCOMPARE(t.horizontalHeader()->sortIndicatorOrder(), Qt::AscendingOrder);
    QCOMPARE(column_texts(t, 2), (QStringList{"c0", "c0", "c1", "c1", "c2", "c2"}));
    QCOMPARE(column_texts(t, 3), (QStringList{"3", "0", "1", "4", "5", "2"}));

    // Clicking it again reverses; equal keys still keep their previous order.
    click_header(t, 2);
    QCOMPARE(t.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(column_texts(t, 3), (QStringList{"5", "2", "1", "4", "3", "0"}));

    // Back to the count column: by value, largest first, then ascending; ties in the
    // order the country sort left them.
    click_header(t, 1);
    QCOMPARE(t.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(column_texts(t, 1), (QStringList{"9", "9", "4", "4", "2", "2"}));
    QCOMPARE(column_texts(t, 3), (QStringList{"1", "3", "5", "4", "2", "0"}));
    click_header(t, 1);
    QCOMPARE(column_texts(t, 3), (QStringList{"2", "0", "5", "4", "1", "3"}));
    verify_rows_intact(t);
}

void ReportTableTest::refill_after_user_sort() {
    ReportTable t(HEADERS);
    t.setSortingEnabled(true);
    t.set_table(HEADERS, id_rows({1, 3, 2}), 1);
    t.sortByColumn(0, Qt::AscendingOrder);  // the user sorts by IP
    QCOMPARE(column_texts(t, 0), (QStringList{"ip0", "ip1", "ip2"}));

    t.set_table(HEADERS, id_rows({4, 8, 8, 1, 6}), 1);
    QVERIFY(t.isSortingEnabled());
    QCOMPARE(t.horizontalHeader()->sortIndicatorSection(), 1);
    QCOMPARE(t.horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(column_texts(t, 1), (QStringList{"8", "8", "6", "4", "1"}));
    QCOMPARE(column_texts(t, 3), (QStringList{"1", "2", "4", "0", "3"}));
    verify_rows_intact(t);

    // Without a sort column, the rows follow the header's indicator (as Qt re-sorts).
    t.sortByColumn(2, Qt::AscendingOrder);
    t.set_table(HEADERS, id_rows({4, 8, 8, 1, 6}), std::nullopt);
    QCOMPARE(column_texts(t, 2), (QStringList{"c0", "c0", "c1", "c1", "c2"}));
    QCOMPARE(column_texts(t, 3), (QStringList{"0", "3", "1", "4", "2"}));
    verify_rows_intact(t);
}

void ReportTableTest::selection_follows_sort() {
    ReportTable t(HEADERS);
    t.setSortingEnabled(true);
    t.set_table(HEADERS, id_rows({1, 3, 2}), 1);
    t.selectRow(2);  // ip0, count 1
    QCOMPARE(t.text(2, 0), QStringLiteral("ip0"));
    t.sortByColumn(1, Qt::AscendingOrder);
    const QModelIndexList sel = t.selectionModel()->selectedRows();
    QCOMPARE(sel.size(), 1);
    QCOMPARE(sel[0].row(), 0);
    QCOMPARE(t.text(0, 0), QStringLiteral("ip0"));
}

void ReportTableTest::columns_are_sized_to_their_contents() {
    const QString wide = QStringLiteral("W").repeated(80);
    for (int n : {5, 1000}) {
        std::vector<TableRow> rows = id_rows(std::vector<qint64>(static_cast<std::size_t>(n), 1));
        ReportTable t(HEADERS);
        t.set_table(HEADERS, rows, 1);
        const int narrow = t.columnWidth(0);
        rows[0][0] = wide;  // the first row displayed widens its column, up to the limit
        t.set_table(HEADERS, rows, 1);
        QVERIFY2(t.columnWidth(0) == ReportTable::MAX_COLUMN_WIDTH, qPrintable(QString::number(n)));
        if (n > ReportTable::RESIZE_SAMPLE_ROWS) {
            // Only a bounded number of rows is measured: one far down does not count.
            rows[0][0] = QStringLiteral("ip0");
            rows[static_cast<std::size_t>(n - 1)][0] = wide;
            t.set_table(HEADERS, rows, 1);
            QCOMPARE(t.columnWidth(0), narrow);
        }
    }
}

// Columns are sized measuring each distinct text once: the widths are the ones Qt measures
// cell by cell, for columns of a few repeated texts (short and long, Chinese and Latin) and
// of texts all different.
void ReportTableTest::column_sizes_are_qt_measures_of_the_texts() {
    const QStringList headers = {QStringLiteral("IP"), QStringLiteral("国家"), QStringLiteral("运营商"),
                                 QStringLiteral("次数")};
    const QString places[] = {QStringLiteral("中国"), QStringLiteral("新加坡"), QStringLiteral("W"),
                              QStringLiteral("Amazon Technologies"), QStringLiteral("未知")};
    std::vector<TableRow> rows;
    for (int i = 0; i < 300; ++i)
        rows.push_back(TableRow{QStringLiteral("10.0.%1.%2").arg(i / 7).arg(i * 37 % 256), places[i % 5],
                                places[(i * 3 + (i > 250 ? 3 : 1)) % 5] + QString(i % 11, QLatin1Char('x')),
                                qint64(i * 1000)});
    ReportTable t(headers);
    for (const std::optional<int> sort : {std::optional<int>(3), std::optional<int>()}) {
        t.set_table(headers, rows, sort);
        const QAbstractItemView& view = t;
        for (int c = 0; c + 1 < headers.size(); ++c) {
            const int measured = std::max(view.sizeHintForColumn(c), t.horizontalHeader()->sectionSizeHint(c));
            QCOMPARE(t.columnWidth(c), std::min(measured, ReportTable::MAX_COLUMN_WIDTH));
        }
    }
}

void ReportTableTest::cells_out_of_range_throw_and_leave_the_table() {
    ReportTable t(HEADERS);
    t.set_table(HEADERS, id_rows({1}), std::nullopt);
    QVERIFY_EXCEPTION_THROWN(t.cell(1, 0), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(t.cell(0, 4), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(t.cell(-1, 0), std::out_of_range);
    QVERIFY_EXCEPTION_THROWN(t.set_table(HEADERS, id_rows({1}), 4), std::out_of_range);
    QCOMPARE(t.row_count(), 1);  // a refused fill leaves the table as it was
}

// A column of addresses orders by address (IPv4 before IPv6), not as text; one text that
// is not an address puts the column back to text order.
void ReportTableTest::address_column_sorts_by_address() {
    ReportTable t(HEADERS);
    t.set_table(HEADERS,
                {row("1.0.164.79", 1, "", 0), row("2001:db8::1", 1, "", 1), row("1.0.37.120", 1, "", 2),
                 row("10.0.0.1", 1, "", 3), row("9.255.255.255", 1, "", 4), row("::1", 1, "", 5)},
                std::nullopt);
    t.sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(column_texts(t, 0),
             (QStringList{"1.0.37.120", "1.0.164.79", "9.255.255.255", "10.0.0.1", "::1", "2001:db8::1"}));
    t.sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(column_texts(t, 0).first(), QStringLiteral("2001:db8::1"));
    QCOMPARE(column_texts(t, 0).last(), QStringLiteral("1.0.37.120"));

    t.set_table(HEADERS, {row("1.0.164.79", 1, "", 0), row("1.0.37.120", 1, "", 1), row("未知", 1, "", 2)},
                std::nullopt);
    t.sortByColumn(0, Qt::AscendingOrder);
    QCOMPARE(column_texts(t, 0), (QStringList{"1.0.164.79", "1.0.37.120", "未知"}));
}

// Ctrl+C copies every selected row whole, in displayed order, under the header row.
void ReportTableTest::ctrl_c_copies_the_selected_rows() {
    ReportTable t(HEADERS);
    t.set_table(HEADERS, {row("1.1.1.1", 5, "美国", 0), row("2.2.2.2", 11843, "中国", 1), row("3.3.3.3", 7, "", 2)}, 1);
    t.show();
    QApplication::clipboard()->clear();
    QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier);
    QVERIFY(QApplication::clipboard()->text().isEmpty());  // nothing selected, nothing copied

    t.selectionModel()->select(t.model()->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.selectionModel()->select(t.model()->index(0, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.selectionModel()->setCurrentIndex(t.model()->index(2, 3), QItemSelectionModel::NoUpdate);
    QTest::keyClick(&t, Qt::Key_C, Qt::ControlModifier);
    // Numbers in plain digits, as the cells show them.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("IP\t次数\t国家\t编号\n"
                                                               "2.2.2.2\t11843\t中国\t1\n"
                                                               "1.1.1.1\t5\t美国\t0\n"));
}

void ReportTableTest::ctrl_tab_leaves_the_table() {
    QWidget box;
    auto* layout = new QVBoxLayout(&box);
    auto* t = new ReportTable(HEADERS);
    auto* after = new QLineEdit;
    layout->addWidget(t);
    layout->addWidget(after);
    t->set_table(HEADERS, {row("1.1.1.1", 5, "", 0), row("2.2.2.2", 9, "", 1)}, std::nullopt);
    box.show();
    QApplication::setActiveWindow(&box);
    t->setFocus();
    t->setCurrentIndex(t->model()->index(0, 0));
    QTest::keyClick(t, Qt::Key_Tab);  // a plain Tab moves between cells
    QCOMPARE(t->currentIndex().column(), 1);
    QVERIFY(t->hasFocus());
    QTest::keyClick(t, Qt::Key_Tab, Qt::ControlModifier);
    QVERIFY(after->hasFocus());
}

void ReportTableTest::first_click_sorts_numbers_largest_first_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("first_click");
    // Rows (id, count, share, name): (0, 9, "9.5", "b"), (1, 120, "100.0", "c"), (2, 30, "12.5", "a").
    QTest::newRow("count") << 1 << QStringList{"1", "2", "0"};
    QTest::newRow("share as text") << 2 << QStringList{"1", "2", "0"};
    QTest::newRow("name") << 3 << QStringList{"2", "0", "1"};
    QTest::newRow("id") << 0 << QStringList{"2", "1", "0"};
}

// A count or share column sorts largest first on its first click (the next click reverses
// it); a text column alphabetically.
void ReportTableTest::first_click_sorts_numbers_largest_first() {
    QFETCH(int, column);
    QFETCH(QStringList, first_click);
    const QStringList headers = {QStringLiteral("编号"), QStringLiteral("次数"), QStringLiteral("占比"),
                                 QStringLiteral("名称")};
    ReportTable t(headers);
    t.setSortingEnabled(true);
    t.resize(600, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_table(headers,
                {{qint64(0), qint64(9), QStringLiteral("9.5"), QStringLiteral("b")},
                 {qint64(1), qint64(120), QStringLiteral("100.0"), QStringLiteral("c")},
                 {qint64(2), qint64(30), QStringLiteral("12.5"), QStringLiteral("a")}},
                std::nullopt);
    click_header(t, column);
    QCOMPARE(column_texts(t, 0), first_click);
    click_header(t, column);
    std::reverse(first_click.begin(), first_click.end());
    QCOMPARE(column_texts(t, 0), first_click);
}

// Integers show as plain decimal digits, no thousands groups, and order by value; decimal
// texts order by value too. Without header sorting a click on a title moves no row.
void ReportTableTest::numbers_show_plain_digits_and_sort_by_value() {
    ReportTable t(HEADERS);
    t.resize(600, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_table(HEADERS, id_rows({11843, 9, 1000000, -2500}), std::nullopt);
    QCOMPARE(column_texts(t, 1), (QStringList{"11843", "9", "1000000", "-2500"}));
    QCOMPARE(t.model()->data(t.model()->index(0, 1)).toString(), QStringLiteral("11843"));
    click_header(t, 1);
    QCOMPARE(column_texts(t, 1), (QStringList{"11843", "9", "1000000", "-2500"}));
    QHeaderView* frozen = t.frozen_column()->horizontalHeader();
    QTest::mouseClick(frozen->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(frozen->sectionSize(0) / 2, frozen->height() / 2));
    QCOMPARE(column_texts(t, 1), (QStringList{"11843", "9", "1000000", "-2500"}));
    t.sortByColumn(1, Qt::AscendingOrder);
    QCOMPARE(column_texts(t, 1), (QStringList{"-2500", "9", "11843", "1000000"}));

    // Shares as texts: by value, not as text ("9.9" after "10.0" as text).
    t.set_table(HEADERS,
                {row("a", 1, "9.9", 0), row("b", 1, "10.0", 1), row("c", 1, "0.5", 2), row("d", 1, "100.0", 3)},
                std::nullopt);
    t.sortByColumn(2, Qt::AscendingOrder);
    QCOMPARE(column_texts(t, 2), (QStringList{"0.5", "9.9", "10.0", "100.0"}));
    // One text that is no number: the column orders as text.
    t.set_table(HEADERS, {row("a", 1, "9.9", 0), row("b", 1, "10.0", 1), row("c", 1, "1.2.3", 2)}, std::nullopt);
    t.sortByColumn(2, Qt::AscendingOrder);
    QCOMPARE(column_texts(t, 2), (QStringList{"1.2.3", "10.0", "9.9"}));
}

void ReportTableTest::row_count_line_says_shown_of_total() {
    QCOMPARE(row_count_text(12345, 12345), QStringLiteral("共 12,345 行"));
    QCOMPARE(row_count_text(3, 12345), QStringLiteral("显示 3 / 12,345 行"));
    QCOMPARE(row_count_text(0, 0), QStringLiteral("共 0 行"));

    ReportTable t(HEADERS);
    t.resize(500, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_table(HEADERS, std::make_shared<PickedRows>(2, 1500), 1);
    QCOMPARE(t.row_count_line(), QStringLiteral("显示 2 / 1,500 行"));
    auto* line = t.findChild<QLabel*>(QStringLiteral("row_count"));
    QVERIFY(line && line->isVisible());
    QCOMPARE(line->text(), t.row_count_line());
    // Under the rows, inside the table's frame.
    QVERIFY(line->geometry().top() > t.viewport()->geometry().bottom());
    QVERIFY(line->geometry().bottom() < t.height());
    t.set_table(HEADERS, id_rows({1, 2, 3}), 1);
    QCOMPARE(t.row_count_line(), QStringLiteral("共 3 行"));
    t.set_table(HEADERS, id_rows({}), 1);
    QCOMPARE(t.row_count_line(), QStringLiteral("共 0 行"));
}

// Scrolled sideways, the first column stays at the left over the rows: the frozen view
// shows the same rows' first cells, and a click on its title sorts the table.
void ReportTableTest::first_column_stays_when_scrolled_sideways() {
    const QStringList headers = {QStringLiteral("IP"), QStringLiteral("次数"), QStringLiteral("甲"),
                                 QStringLiteral("乙"), QStringLiteral("丙")};
    const QString wide = QStringLiteral("W").repeated(40);
    std::vector<TableRow> rows;
    for (int i = 0; i < 30; ++i) rows.push_back({QStringLiteral("10.0.0.%1").arg(i), qint64(i % 7), wide, wide, wide});
    ReportTable t(headers);
    t.setSortingEnabled(true);  // as the IP table has it
    t.resize(400, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_table(headers, rows, 1);
    QScrollBar* bar = t.horizontalScrollBar();
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    QVERIFY(t.columnViewportPosition(0) < 0);  // the table's own first column is scrolled away

    QTableView* frozen = t.frozen_column();
    QVERIFY(frozen->isVisible());
    QCOMPARE(frozen->geometry().left(), t.viewport()->geometry().left());
    QCOMPARE(frozen->width(), t.columnWidth(0));
    for (int c = 1; c < headers.size(); ++c) QVERIFY(frozen->isColumnHidden(c));
    QVERIFY(!frozen->isColumnHidden(0));
    // It scrolls down with the rows.
    t.verticalScrollBar()->setValue(t.verticalScrollBar()->maximum());
    QCOMPARE(frozen->verticalScrollBar()->value(), t.verticalScrollBar()->value());
    const QModelIndex top = frozen->indexAt(QPoint(5, 5));
    QCOMPARE(top.row(), t.indexAt(QPoint(t.viewport()->width() - 5, 5)).row());

    // Its title sorts by the first column: addresses ascending first, then descending.
    QHeaderView* h = frozen->horizontalHeader();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(h->sectionSize(0) / 2, h->height() / 2));
    QCOMPARE(t.horizontalHeader()->sortIndicatorSection(), 0);
    QCOMPARE(t.text(0, 0), QStringLiteral("10.0.0.0"));
    QCOMPARE(t.text(29, 0), QStringLiteral("10.0.0.29"));
    QCOMPARE(h->sortIndicatorSection(), 0);
    QVERIFY(h->isSortIndicatorShown());
    QTest::mouseClick(h->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(h->sectionSize(0) / 2, h->height() / 2));
    QCOMPARE(t.text(0, 0), QStringLiteral("10.0.0.29"));
    // Sorting by another column takes the indicator off the frozen title.
    t.sortByColumn(1, Qt::DescendingOrder);
    QCOMPARE(h->sortIndicatorSection(), -1);

    // Moving down the first column scrolls down, never sideways.
    t.verticalScrollBar()->setValue(0);
    const int sideways = bar->value();
    t.setCurrentIndex(t.model()->index(0, 0));
    t.setCurrentIndex(t.model()->index(29, 0));  // the view scrolls to the current cell
    QVERIFY(t.verticalScrollBar()->value() > 0);
    QCOMPARE(bar->value(), sideways);

    // A right click on a frozen cell selects its row and opens the table's context menu.
    t.verticalScrollBar()->setValue(0);
    const QRect cell = frozen->visualRect(frozen->model()->index(3, 0));
    QStringList offered;
    QTimer::singleShot(0, [&offered] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* a : menu->actions()) offered << a->text();
            menu->close();
        }
    });
    QContextMenuEvent right(QContextMenuEvent::Mouse, cell.center(), frozen->viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(frozen->viewport(), &right);
    QVERIFY(offered.contains(QStringLiteral("复制 IP")));
    QCOMPARE(t.selectionModel()->selectedRows().size(), 1);
    QCOMPARE(t.selectionModel()->selectedRows()[0].row(), 3);
    // A click there puts the focus in the table, so that Ctrl+C copies.
    QApplication::setActiveWindow(&t);
    t.clearFocus();
    QTest::mouseClick(frozen->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    QVERIFY(t.hasFocus());
}

// A huge probe URL neither widens its column past the limit nor costs its whole length to
// draw; hovering shows the whole text in lines (cut at the tooltip's limit), escaped. A
// cell that fits shows no hover text.
void ReportTableTest::long_cells_are_cut_with_the_whole_text_on_hover() {
    const QStringList headers = {QStringLiteral("IP"), QStringLiteral("次数"), QStringLiteral("示例URL")};
    const QString huge = QStringLiteral("/probe?<b>x</b>") + QStringLiteral("A").repeated(200000);
    ReportTable t(headers);
    t.resize(900, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    t.set_table(
        headers,
        {{QStringLiteral("1.1.1.1"), qint64(5), huge}, {QStringLiteral("2.2.2.2"), qint64(3), QStringLiteral("/a")}},
        1);
    QVERIFY(t.columnWidth(2) <= 900);
    QVERIFY(t.horizontalScrollBar()->maximum() == 0);
    const QString shown = t.model()->data(t.model()->index(0, 2)).toString();
    QCOMPARE(shown.size(), ReportTable::MAX_SHOWN_CODE_POINTS + 1);
    QVERIFY(shown.endsWith(QChar(0x2026)));
    QCOMPARE(t.text(0, 2), huge);  // the cell itself, and so the copy, stays whole

    const QString tip = t.cell_tooltip(0, 2);
    QVERIFY(tip.contains(QStringLiteral("/probe?&lt;b&gt;x&lt;/b&gt;")));  // shown as text
    QVERIFY(tip.size() < 2 * ReportTable::MAX_TOOLTIP_CODE_POINTS);
    QVERIFY(tip.contains(QStringLiteral("<br")));  // in lines
    QVERIFY(t.cell_tooltip(1, 2).isEmpty());
    QVERIFY(t.cell_tooltip(0, 0).isEmpty());
}

// The result pages' scroll areas take every border off their children; the context menu
// still draws its own.
void ReportTableTest::context_menu_keeps_its_border_in_a_borderless_page() {
    QWidget page;
    page.setStyleSheet(QStringLiteral("border:none;background:#f4f6fa;"));
    auto* t = new ReportTable(HEADERS, &page);
    t->set_table(HEADERS, id_rows({1, 2}), 1);
    page.show();
    const auto menu = t->context_menu(0, 0);
    menu->ensurePolished();
    menu->adjustSize();
    const QImage img = menu->grab().toImage();
    QCOMPARE(QColor(img.pixel(0, img.height() / 2)), QColor(0xcc, 0xd3, 0xe0));  // the border
    QCOMPARE(QColor(img.pixel(img.width() - 1, img.height() / 2)), QColor(0xcc, 0xd3, 0xe0));
    QCOMPARE(QColor(img.pixel(img.width() / 2, 2)), QColor(Qt::white));  // the background
}

void ReportTableTest::last_column_fills_the_table_unless_it_holds_numbers() {
    ReportTable t(HEADERS);
    t.resize(700, 300);
    t.show();
    QVERIFY(QTest::qWaitForWindowExposed(&t));
    const auto right_edge = [&t] { return t.columnViewportPosition(3) + t.columnWidth(3); };
    // (ip, count, country, id): the id column, numbers, keeps its own width.
    t.set_table(HEADERS, id_rows({5, 3}), 1);
    QVERIFY(!t.horizontalHeader()->stretchLastSection());
    QVERIFY(right_edge() < t.viewport()->width() - 100);
    const QStringList text_last = {QStringLiteral("IP"), QStringLiteral("次数"), QStringLiteral("国家"),
                                   QStringLiteral("示例URL")};
    t.set_table(text_last,
                std::vector<TableRow>{{QStringLiteral("1.1.1.1"), qint64(5), QString(), QStringLiteral("/a")}}, 1);
    QVERIFY(t.horizontalHeader()->stretchLastSection());
    QCOMPARE(right_edge(), t.viewport()->width());
}

QTEST_MAIN(ReportTableTest)
#include "report_table_test.moc"
