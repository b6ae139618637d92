#include "app_cc_ui/report_table.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QCollator>
#include <QCollatorSortKey>
#include <QContextMenuEvent>
#include <QHash>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QToolTip>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <utility>

#include "app_cc_ui/charts.h"
#include "app_cc_ui/ui_constants.h"

namespace orvenlix {

namespace {

class RowsSource final : public TableSource {
public:
    explicit RowsSource(std::vector<TableRow> rows) : _rows(std::move(rows)) {}
    int row_count() const override { return static_cast<int>(_rows.size()); }
    Cell cell(int row, int col) const override {
        const TableRow& r = _rows.at(static_cast<std::size_t>(row));
        return col >= 0 && col < r.size() ? r[col] : Cell(QString());
    }

private:
    std::vector<TableRow> _rows;
};

class EmptySource final : public TableSource {
public:
    int row_count() const override { return 0; }
    Cell cell(int, int) const override { return QString(); }
};

// Above this many distinct texts a sort precomputes collation keys instead of comparing
// pairs of texts each time.
constexpr int COLLATION_KEY_THRESHOLD = 512;

// Ranks of texts under QString::localeAwareCompare: equal texts (by that comparison) get
// equal ranks, and rank order is collation order.
std::vector<int> _collation_ranks(const std::vector<QString>& texts) {
    QHash<QString, int> distinct_index;
    distinct_index.reserve(static_cast<int>(std::min<std::size_t>(texts.size(), 1 << 20)));
    std::vector<QString> distinct;
    std::vector<int> text_to_distinct(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        auto it = distinct_index.constFind(texts[i]);
        if (it == distinct_index.cend()) {
            it = distinct_index.insert(texts[i], static_cast<int>(distinct.size()));
            distinct.push_back(texts[i]);
        }
        text_to_distinct[i] = it.value();
    }

    const int m = static_cast<int>(distinct.size());
    std::vector<int> order(static_cast<std::size_t>(m));
    std::iota(order.begin(), order.end(), 0);
    std::vector<int> rank_of_distinct(static_cast<std::size_t>(m));
    if (m <= COLLATION_KEY_THRESHOLD) {
        const auto less = [&](int a, int b) { return distinct[a].localeAwareCompare(distinct[b]) < 0; };
        std::sort(order.begin(), order.end(), less);
        for (int k = 0; k < m; ++k)
            rank_of_distinct[order[k]] = k > 0 && !less(order[k - 1], order[k]) ? rank_of_distinct[order[k - 1]] : k;
    } else {
        // The same collator that QString::localeAwareCompare uses (the default locale).
        // An empty text sorts before every other text, as localeAwareCompare has it.
        QCollator collator;
        std::vector<QCollatorSortKey> keys;
        keys.reserve(static_cast<std::size_t>(m));
        for (const QString& t : distinct) keys.push_back(collator.sortKey(t));
        const auto cmp = [&](int a, int b) {
            const bool ea = distinct[a].isEmpty(), eb = distinct[b].isEmpty();
            if (ea || eb) return ea == eb ? 0 : (ea ? -1 : 1);
            return keys[a].compare(keys[b]);
        };
        std::sort(order.begin(), order.end(), [&](int a, int b) { return cmp(a, b) < 0; });
        for (int k = 0; k < m; ++k)
            rank_of_distinct[order[k]] = k > 0 && cmp(order[k - 1], order[k]) == 0 ? rank_of_distinct[order[k - 1]] : k;
    }

    std::vector<int> ranks(texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) ranks[i] = rank_of_distinct[text_to_distinct[i]];
    return ranks;
}

// An address as a sort key: IPv4 (family 4) before IPv6 (family 6), then by value.
using AddressKey = std::array<unsigned char, 17>;

std::optional<AddressKey> _address_key(const QString& text) {
    if (text.isEmpty() || text.size() > 45) return std::nullopt;
    const QByteArray latin = text.toLatin1();
    AddressKey key{};
    if (inet_pton(AF_INET, latin.constData(), key.data() + 13) == 1) {
        key[0] = 4;
        return key;
    }
    if (inet_pton(AF_INET6, latin.constData(), key.data() + 1) == 1) {
        key[0] = 6;
        return key;
    }
    return std::nullopt;
}

// Address keys of every text, or none when one of them is not an address.
std::optional<std::vector<AddressKey>> _address_keys(const std::vector<QString>& texts) {
    std::vector<AddressKey> keys;
    keys.reserve(texts.size());
    for (const QString& t : texts) {
        auto k = _address_key(t);
        if (!k) return std::nullopt;
        keys.push_back(*k);
    }
    return keys;
}

// A stable order of positions 0..n-1 by key, ascending or descending.
template <class Key>
std::vector<int> _stable_order(const std::vector<Key>& keys, Qt::SortOrder order) {
    // Rows in order already (the IP table comes largest count first) keep their places.
    const bool in_order = order == Qt::AscendingOrder ? std::is_sorted(keys.begin(), keys.end())
                                                      : std::is_sorted(keys.begin(), keys.end(), std::greater<>());
    if (in_order) {
        std::vector<int> same(keys.size());
        std::iota(same.begin(), same.end(), 0);
        return same;
    }
    std::vector<std::pair<Key, int>> v(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) v[i] = {keys[i], static_cast<int>(i)};
    // Ties broken by position make any sort a stable one.
    if (order == Qt::AscendingOrder)
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second < b.second;
        });
    else
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? b.first < a.first : a.second < b.second;
        });
    std::vector<int> out(v.size());
    for (std::size_t i = 0; i < v.size(); ++i) out[i] = v[i].second;
    return out;
}

// The value of a decimal number written as text ("12", "-3.5", "12.5%"), or none.
std::optional<double> _number_of_text(const QString& text) {
    int i = 0, n = text.size();
    if (n > 0 && text.back() == QLatin1Char('%')) --n;
    if (i < n && text[i] == QLatin1Char('-')) ++i;
    const int int_start = i;
    while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i;
    if (i == int_start) return std::nullopt;
    if (i < n && text[i] == QLatin1Char('.')) {
        const int frac_start = ++i;
        while (i < n && text[i].isDigit() && text[i].unicode() < 128) ++i;
        if (i == frac_start) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    return text.left(n).toDouble();
}

// Values of every text, or none when one of them is not a decimal number.
std::optional<std::vector<double>> _numbers_of_texts(const std::vector<QString>& texts) {
    std::vector<double> out;
    out.reserve(texts.size());
    for (const QString& t : texts) {
        const auto v = _number_of_text(t);
        if (!v) return std::nullopt;
        out.push_back(*v);
    }
    return out;
}

bool _is_number(const Cell& c) {
    if (std::holds_alternative<qint64>(c)) return true;
    return _number_of_text(std::get<QString>(c)).has_value();
}

// A text cut to at most n code points, "…" marking the cut.
QString _cut(const QString& text, int n) {
    if (text.size() <= n) return text;
    const QString head = first_code_points(text, n);
    return head.size() < text.size() ? head + QChar(0x2026) : text;
}

}  // namespace

std::shared_ptr<const TableSource> make_rows_source(std::vector<TableRow> rows) {
    return std::make_shared<RowsSource>(std::move(rows));
}

QString cell_text(const Cell& c) {
    if (const auto* s = std::get_if<QString>(&c)) return *s;
    return QString::number(std::get<qint64>(c));
}

QString row_count_text(int shown, int total) {
    if (shown == total) return QStringLiteral("共 %1 行").arg(group_thousands(total));
    return QStringLiteral("显示 %1 / %2 行").arg(group_thousands(shown), group_thousands(total));
}

// ---- the model ---------------------------------------------------------------------

namespace detail {

class ReportModel final : public QAbstractTableModel {
public:
    explicit ReportModel(QObject* parent) : QAbstractTableModel(parent), _source(std::make_shared<EmptySource>()) {}

    void reset(const QStringList& headers, std::shared_ptr<const TableSource> rows) {
        beginResetModel();
        _headers = headers;
        _filled = rows != nullptr;
        _source = rows ? std::move(rows) : std::make_shared<EmptySource>();
        _perm.resize(static_cast<std::size_t>(std::max(0, _source->row_count())));
        std::iota(_perm.begin(), _perm.end(), 0);
        _sorted_by.reset();
        endResetModel();
    }

    const QStringList& headers() const noexcept { return _headers; }
    const TableSource& source() const noexcept { return *_source; }
    bool filled() const noexcept { return _filled; }
    int source_row(int view_row) const { return _perm.at(static_cast<std::size_t>(view_row)); }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_perm.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : _headers.size(); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
        const int src = _perm[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole)
            return _cut(cell_text(_source->cell(src, index.column())), ReportTable::MAX_SHOWN_CODE_POINTS);
        if (role == Qt::TextAlignmentRole && index.column() == 1) {
            if (std::holds_alternative<qint64>(_source->cell(src, 1)))
                return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // A column of numbers (counts, shares) is first sorted largest first.
        if (role == Qt::InitialSortOrderRole && orientation == Qt::Horizontal) {
            const bool numbers = section >= 0 && section < _headers.size() && _source->row_count() > 0 &&
                                 _is_number(_source->cell(_perm.front(), section));
            return static_cast<int>(numbers ? Qt::DescendingOrder : Qt::AscendingOrder);
        }
        if (role != Qt::DisplayRole) return {};
        if (orientation == Qt::Horizontal)
            return section >= 0 && section < _headers.size() ? QVariant(_headers[section]) : QVariant();
        return section + 1;
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsSelectable | Qt::ItemIsEnabled : Qt::NoItemFlags;
    }

    // Stable: rows of equal keys keep their displayed order.
    void sort(int column, Qt::SortOrder order) override {
        if (column < 0 || column >= columnCount()) return;
        // A stable sort of rows already in this order changes nothing (this is what the
        // view asks for when header sorting is switched back on after a fill).
        if (_sorted_by && _sorted_by->first == column && _sorted_by->second == order) return;

        // Integer keys while every cell is an integer; texts once one is not (an integer
        // among texts then compares as its decimal text).
        const std::size_t n = _perm.size();
        std::vector<qint64> ints;
        std::vector<QString> texts;
        bool as_text = false;
        ints.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            const Cell c = _source->cell(_perm[i], column);
            const auto* v = std::get_if<qint64>(&c);
            if (!as_text && v) {
                ints.push_back(*v);
                continue;
            }
            if (!as_text) {
                as_text = true;
                texts.reserve(n);
                for (qint64 earlier : ints) texts.push_back(QString::number(earlier));
                ints = {};
            }
            texts.push_back(cell_text(c));
        }
        std::vector<int> positions;
        if (!as_text)
            positions = _stable_order(ints, order);
        else if (auto numbers = n > 0 ? _numbers_of_texts(texts) : std::nullopt)
            positions = _stable_order(*numbers, order);
        else if (auto addresses = n > 0 ? _address_keys(texts) : std::nullopt)
            positions = _stable_order(*addresses, order);
        else
            positions = _stable_order(_collation_ranks(texts), order);

        std::vector<int> perm(n);
        for (std::size_t i = 0; i < n; ++i) perm[i] = _perm[static_cast<std::size_t>(positions[i])];
        _apply_order(std::move(perm));
        _sorted_by = std::make_pair(column, order);
    }

private:
    void _apply_order(std::vector<int> perm) {
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList old = persistentIndexList();
        if (!old.isEmpty()) {
            std::vector<int> new_row_of_source(perm.size());
            for (std::size_t i = 0; i < perm.size(); ++i)
                new_row_of_source[static_cast<std::size_t>(perm[i])] = static_cast<int>(i);
            QModelIndexList moved;
            moved.reserve(old.size());
            for (const QModelIndex& idx : old) {
                const int src = _perm[static_cast<std::size_t>(idx.row())];
                moved.push_back(index(new_row_of_source[static_cast<std::size_t>(src)], idx.column()));
            }
            changePersistentIndexList(old, moved);
        }
        _perm = std::move(perm);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

    QStringList _headers;
    std::shared_ptr<const TableSource> _source;
    bool _filled = false;                                     // a source was handed in
    std::vector<int> _perm;                                   // view row -> source row
    std::optional<std::pair<int, Qt::SortOrder>> _sorted_by;  // order _perm already has
};

// Qt's item delegate, except that while columns are sized it measures each distinct text
// once: a column's sampled rows often hold a few texts (scopes, verdicts, provinces), and
// laying a text out is what sizing costs. A cell's size depends only on its text here (the
// model gives no font, decoration or check state, and alignment does not change a size).
class SizingDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Sizes are remembered from begin_sizing() to end_sizing() only.
    void begin_sizing() { _remember = true; }
    void end_sizing() {
        _remember = false;
        _sizes.clear();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        if (!_remember) return QStyledItemDelegate::sizeHint(option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        if (const auto it = _sizes.constFind(text); it != _sizes.cend()) return *it;
        const QSize size = QStyledItemDelegate::sizeHint(option, index);
        _sizes.insert(text, size);
        return size;
    }

private:
    bool _remember = false;
    mutable QHash<QString, QSize> _sizes;
};

}  // namespace detail

// ---- the view ----------------------------------------------------------------------

namespace {

constexpr int COUNT_LINE_HEIGHT = 22;  // the row-count line under the rows

}  // namespace

ReportTable::ReportTable(const QStringList& headers, QWidget* parent)
    : QTableView(parent),
      _model(new detail::ReportModel(this)),
      _delegate(new detail::SizingDelegate(this)),
      _frozen(new QTableView(this)),
      _count(new QLabel(this)) {
    _model->reset(headers, nullptr);
    setModel(_model);
    setItemDelegate(_delegate);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setResizeContentsPrecision(RESIZE_SAMPLE_ROWS);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    // One line per row: long URLs and method lists are elided rather than wrapped into
    // rows too short to show them.
    setWordWrap(false);
    // No sort column until a fill names one (Qt's default indicator is the first column),
    // so that a table whose header sorting is switched on keeps the order it is given.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    _count->setObjectName(QStringLiteral("row_count"));
    _count->setStyleSheet(QStringLiteral("color:#7a8499; padding: 0 8px; background: transparent;"));
    _count->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    _build_frozen_column();
    // Columns are sized to their titles when the table is first shown or filled, whichever
    // comes first (measured here, the sizes would be replaced before any paint).
    _place_children();
}

void ReportTable::_build_frozen_column() {
    _frozen->setObjectName(QStringLiteral("frozen_column"));
    _frozen->setModel(_model);
    _frozen->setSelectionModel(selectionModel());
    // A click there focuses the table (Ctrl+C, keys), without a Tab stop of its own.
    _frozen->setFocusPolicy(Qt::ClickFocus);
    _frozen->setFocusProxy(this);
    _frozen->horizontalHeader()->setSectionsClickable(true);
    // Its cells are the table's first column: the same context menu.
    _frozen->setContextMenuPolicy(Qt::CustomContextMenu);
    _frozen->verticalHeader()->hide();
    _frozen->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _frozen->horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    _frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _frozen->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _frozen->setSelectionBehavior(QAbstractItemView::SelectRows);
    _frozen->setWordWrap(false);
    _frozen->setVerticalScrollMode(verticalScrollMode());
    // Drawn as part of the table: no frame of its own, a line where the rows pass under it.
    _frozen->setStyleSheet(
        QStringLiteral("QTableView { border: none; border-radius: 0; border-right: 1px solid #d5dbe7; }"));
    viewport()->stackUnder(_frozen);
    _frozen->show();

    connect(_frozen->verticalScrollBar(), &QAbstractSlider::valueChanged, verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(verticalScrollBar(), &QAbstractSlider::valueChanged, _frozen->verticalScrollBar(),
            &QAbstractSlider::setValue);
    connect(horizontalHeader(), &QHeaderView::sectionResized, this, [this](int section, int, int size) {
        if (section == 0) {
            _frozen->setColumnWidth(0, size);
            _place_children();
        }
    });
    connect(horizontalHeader(), &QHeaderView::sortIndicatorChanged, this, [this](int section, Qt::SortOrder order) {
        _frozen->horizontalHeader()->setSortIndicator(section == 0 ? 0 : -1, order);
    });
    connect(_frozen->horizontalHeader(), &QHeaderView::sectionClicked, this, &ReportTable::_sort_from_frozen_header);
    connect(_frozen, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        const QModelIndex at = _frozen->indexAt(pos);
        if (at.isValid()) context_menu(at.row(), 0)->exec(_frozen->viewport()->mapToGlobal(pos));
    });
    // The frozen view shows the first column only, whatever the titles.
    connect(_model, &QAbstractItemModel::modelReset, this, [this] {
        for (int c = 1; c < _model->columnCount(); ++c) _frozen->setColumnHidden(c, true);
        _frozen->setColumnHidden(0, false);
        _count->setText(_model->filled() ? row_count_text(_model->rowCount(), _model->source().total_row_count())
                                         : QString());
    });
}

// A click on the frozen column's title sorts the table as a click on the title under it.
void ReportTable::_sort_from_frozen_header(int section) {
    if (section != 0 || !isSortingEnabled()) return;
    QHeaderView* h = horizontalHeader();
    Qt::SortOrder order;
    if (h->sortIndicatorSection() == 0)
        order = h->sortIndicatorOrder() == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    else
        order = static_cast<Qt::SortOrder>(_model->headerData(0, Qt::Horizontal, Qt::InitialSortOrderRole).toInt());
    h->setSortIndicator(0, order);
}

void ReportTable::_place_children() {
    if (_placing) return;
    _placing = true;
    // Room for the row-count line between the rows and the horizontal scroll bar.
    const QMargins m = viewportMargins();
    if (m.bottom() != COUNT_LINE_HEIGHT) setViewportMargins(m.left(), m.top(), m.right(), COUNT_LINE_HEIGHT);
    const QRect vp = viewport()->geometry();
    _count->setGeometry(vp.left(), vp.bottom() + 1, vp.width(), COUNT_LINE_HEIGHT);
    _frozen->verticalHeader()->setDefaultSectionSize(verticalHeader()->defaultSectionSize());
    _frozen->horizontalHeader()->setFixedHeight(horizontalHeader()->height());
    _frozen->horizontalHeader()->setSortIndicatorShown(horizontalHeader()->isSortIndicatorShown());
    _frozen->setColumnWidth(0, columnWidth(0));
    _frozen->setGeometry(vp.left(), frameWidth(), std::min(columnWidth(0), vp.width()),
                         vp.height() + horizontalHeader()->height());
    _placing = false;
}

void ReportTable::updateGeometries() {
    QTableView::updateGeometries();
    _place_children();
}

void ReportTable::resizeEvent(QResizeEvent* event) {
    QTableView::resizeEvent(event);
    _place_children();
}

// Keyboard moves never leave the current cell hidden under the frozen column.
QModelIndex ReportTable::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex current = QTableView::moveCursor(action, modifiers);
    if (action == MoveLeft && current.column() > 0) {
        const int x = visualRect(current).topLeft().x();
        if (x < _frozen->width())
            horizontalScrollBar()->setValue(horizontalScrollBar()->value() + x - _frozen->width());
    }
    return current;
}

void ReportTable::scrollTo(const QModelIndex& index, ScrollHint hint) {
    if (index.column() > 0) {
        QTableView::scrollTo(index, hint);
        return;
    }
    // The first column is always in view (frozen): scroll to its row, never sideways.
    const int sideways = horizontalScrollBar()->value();
    QTableView::scrollTo(index, hint);
    horizontalScrollBar()->setValue(sideways);
}

void ReportTable::_resize_columns() {
    // Sizing the last column by hand ends its stretch until the next resize, which a table
    // filled in a hidden tab does not get: the stretch is set again once the sizes are in.
    QHeaderView* h = horizontalHeader();
    h->setStretchLastSection(false);
    _delegate->begin_sizing();
    resizeColumnsToContents();
    _delegate->end_sizing();
    // A column of long texts (method lists, URLs) must not push the columns after it out
    // of view; the cell shows it cut and the exports keep it whole.
    for (int c = 0; c < h->count(); ++c)
        if (columnWidth(c) > MAX_COLUMN_WIDTH) setColumnWidth(c, MAX_COLUMN_WIDTH);
    // The last column stretches over the room the others leave, unless it holds numbers
    // (a count a screen's width away from its network reads badly).
    const int last = h->count() - 1;
    const bool numbers =
        last >= 0 && _model->rowCount() > 0 && _is_number(_model->source().cell(_model->source_row(0), last));
    h->setStretchLastSection(!numbers);
    _place_children();
}

void ReportTable::set_table(const QStringList& headers, std::shared_ptr<const TableSource> rows,
                            std::optional<int> sort_col) {
    if (sort_col && (*sort_col < 0 || *sort_col >= headers.size()))
        throw std::out_of_range("ReportTable::set_table: sort column outside the headers");
    // With header sorting on, every indicator change would sort; switch it off while the
    // rows go in, so that only the sort below orders them.
    const bool sorting = isSortingEnabled();
    if (sorting) setSortingEnabled(false);
    _model->reset(headers, std::move(rows));
    if (sort_col) {
        _model->sort(*sort_col, Qt::DescendingOrder);
        horizontalHeader()->setSortIndicator(*sort_col, Qt::DescendingOrder);
    }
    // Switching sorting back on re-sorts by the indicator, which the model recognises as
    // the order it already has.
    if (sorting) setSortingEnabled(true);
    // Sized last, so that the measured rows are the ones shown first.
    _resize_columns();
}

void ReportTable::set_table(const QStringList& headers, std::vector<TableRow> rows, std::optional<int> sort_col) {
    set_table(headers, make_rows_source(std::move(rows)), sort_col);
}

void ReportTable::showEvent(QShowEvent* event) {
    QTableView::showEvent(event);
    // Titles are measured again once the style sheet (bold titles) is in force: measured
    // before, an empty table's bold titles would be clipped.
    if (!_sized_when_shown) {
        _sized_when_shown = true;
        _resize_columns();
    }
}

QString ReportTable::row_count_line() const { return _count->text(); }

QString ReportTable::cell_tooltip(int view_row, int col) const {
    const QString full = text(view_row, col);
    const QString shown = _model->data(_model->index(view_row, col), Qt::DisplayRole).toString();
    // The room the cell's text has: the column less the item's margins on both sides.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    if (shown == full && fontMetrics().horizontalAdvance(full) <= columnWidth(col) - 2 * margin) return {};
    const QString cut = _cut(full, MAX_TOOLTIP_CODE_POINTS);
    // A URL without spaces would make one line wider than the screen: lines of a fixed size.
    QStringList lines;
    for (int at = 0; at < cut.size();) {
        const QString line = first_code_points(cut.mid(at), TOOLTIP_LINE_CODE_POINTS);
        lines << line;
        at += line.size();
    }
    return Qt::convertFromPlainText(lines.join(QLatin1Char('\n')), Qt::WhiteSpaceNoWrap);
}

bool ReportTable::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const QModelIndex at = indexAt(help->pos());
        const QString tip = at.isValid() ? cell_tooltip(at.row(), at.column()) : QString();
        if (tip.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), tip, viewport(), visualRect(at));
        return true;
    }
    return QTableView::viewportEvent(event);
}

QString ReportTable::selected_rows_text() const {
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    if (rows.isEmpty()) return {};
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    // Cells never hold TAB or line breaks in the rows; keep them out anyway.
    const auto clean = [](QString t) {
        t.replace(QLatin1Char('\t'), QLatin1Char(' '));
        t.replace(QLatin1Char('\n'), QLatin1Char(' '));
        t.replace(QLatin1Char('\r'), QLatin1Char(' '));
        return t;
    };
    QStringList lines;
    QStringList titles;
    for (const QString& h : headers()) titles << clean(h);
    lines << titles.join(QLatin1Char('\t'));
    for (const QModelIndex& idx : rows) {
        QStringList cells;
        for (int c = 0; c < column_count(); ++c) cells << clean(text(idx.row(), c));
        lines << cells.join(QLatin1Char('\t'));
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

int ReportTable::ip_column() const { return headers().indexOf(QStringLiteral("IP")); }

void ReportTable::copy_selected_rows() const {
    const QString t = selected_rows_text();
    if (!t.isEmpty()) QApplication::clipboard()->setText(t);
}

void ReportTable::keyPressEvent(QKeyEvent* event) {
    if (event == QKeySequence::Copy) {
        copy_selected_rows();
        event->accept();
        return;
    }
    // Ctrl+Tab (and Ctrl+Shift+Tab) leave the table, as in Qt's text editors; a plain Tab
    // keeps moving between cells.
    if ((event->key() == Qt::Key_Tab || event->key() == Qt::Key_Backtab) &&
        (event->modifiers() & Qt::ControlModifier)) {
        const bool forward = event->key() == Qt::Key_Tab && !(event->modifiers() & Qt::ShiftModifier);
        // QAbstractItemView's own focusNextPrevChild would move between cells again.
        QWidget::focusNextPrevChild(forward);
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void ReportTable::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex at = indexAt(viewport()->mapFromGlobal(event->globalPos()));
    if (!at.isValid()) return;
    context_menu(at.row(), at.column())->exec(event->globalPos());
}

std::unique_ptr<QMenu> ReportTable::context_menu(int view_row, int col) {
    if (!selectionModel()->isRowSelected(view_row, QModelIndex())) selectRow(view_row);
    const QString cell_value = text(view_row, col);
    const int ipc = ip_column();
    const QString ip = ipc >= 0 ? text(view_row, ipc) : QString();

    auto menu = std::make_unique<QMenu>(this);
    menu->setStyleSheet(QString::fromUtf8(MENU_STYLE));
    menu->addAction(QStringLiteral("复制单元格"), this,
                    [cell_value] { QApplication::clipboard()->setText(cell_value); });
    menu->addAction(QStringLiteral("复制所选行"), this, [this] { copy_selected_rows(); });
    if (!ip.isEmpty()) {
        menu->addAction(QStringLiteral("复制 IP"), this, [ip] { QApplication::clipboard()->setText(ip); });
        menu->addSeparator();
        menu->addAction(QStringLiteral("只看此 IP"), this, [this, ip] { emit filter_by_ip_requested(ip); });
        if (_list_actions) {
            menu->addSeparator();
            menu->addAction(QStringLiteral("加入白名单"), this, [this, ip] { emit allowlist_requested(ip); });
            menu->addAction(QStringLiteral("加入封禁名单"), this, [this, ip] { emit blocklist_requested(ip); });
        }
    }
    return menu;
}

int ReportTable::row_count() const { return _model->rowCount(); }

int ReportTable::column_count() const { return _model->columnCount(); }

Cell ReportTable::cell(int view_row, int col) const {
    if (view_row < 0 || view_row >= row_count() || col < 0 || col >= column_count())
        throw std::out_of_range("ReportTable::cell: outside the table");
    return _model->source().cell(_model->source_row(view_row), col);
}

QString ReportTable::text(int view_row, int col) const { return cell_text(cell(view_row, col)); }

QStringList ReportTable::headers() const { return _model->headers(); }

int ReportTable::source_row(int view_row) const {
    if (view_row < 0 || view_row >= row_count()) throw std::out_of_range("ReportTable::source_row: outside the table");
    return _model->source_row(view_row);
}

}  // namespace orvenlix
