#include "report_table.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QCollator>
#include <QCollatorSortKey>
#include <QHash>
#include <QHeaderView>

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>
#include <utility>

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

}  // namespace

std::shared_ptr<const TableSource> make_rows_source(std::vector<TableRow> rows) {
    return std::make_shared<RowsSource>(std::move(rows));
}

QString cell_text(const Cell& c) {
    if (const auto* s = std::get_if<QString>(&c)) return *s;
    return QString::number(std::get<qint64>(c));
}

// ---- the model ---------------------------------------------------------------------

namespace detail {

class ReportModel final : public QAbstractTableModel {
public:
    explicit ReportModel(QObject* parent) : QAbstractTableModel(parent), _source(std::make_shared<EmptySource>()) {}

    void reset(const QStringList& headers, std::shared_ptr<const TableSource> rows) {
        beginResetModel();
        _headers = headers;
        _source = rows ? std::move(rows) : std::make_shared<EmptySource>();
        _perm.resize(static_cast<std::size_t>(std::max(0, _source->row_count())));
        std::iota(_perm.begin(), _perm.end(), 0);
        _sorted_by.reset();
        endResetModel();
    }

    const QStringList& headers() const noexcept { return _headers; }
    const TableSource& source() const noexcept { return *_source; }
    int source_row(int view_row) const { return _perm.at(static_cast<std::size_t>(view_row)); }

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(_perm.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : _headers.size(); }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount()) return {};
        const int src = _perm[static_cast<std::size_t>(index.row())];
        if (role == Qt::DisplayRole) return cell_text(_source->cell(src, index.column()));
        if (role == Qt::ToolTipRole) {
            // The whole text of a cell that may be shown elided.
            const Cell c = _source->cell(src, index.column());
            if (const auto* t = std::get_if<QString>(&c); t && t->size() > 24) return *t;
            return {};
        }
        if (role == Qt::TextAlignmentRole && index.column() == 1) {
            if (std::holds_alternative<qint64>(_source->cell(src, 1)))
                return static_cast<int>(Qt::AlignRight | Qt::AlignVCenter);
        }
        return {};
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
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
    std::vector<int> _perm;                                   // view row -> source row
    std::optional<std::pair<int, Qt::SortOrder>> _sorted_by;  // order _perm already has
};

}  // namespace detail

// ---- the view ----------------------------------------------------------------------

ReportTable::ReportTable(const QStringList& headers, QWidget* parent)
    : QTableView(parent), _model(new detail::ReportModel(this)) {
    _model->reset(headers, nullptr);
    setModel(_model);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setResizeContentsPrecision(RESIZE_SAMPLE_ROWS);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    verticalHeader()->hide();
    // One line per row: long URLs and method lists are elided rather than wrapped into
    // rows too short to show them.
    setWordWrap(false);
    _resize_columns();
}

void ReportTable::_resize_columns() {
    resizeColumnsToContents();
    // A column of long texts (method lists, URLs) must not push the columns after it out
    // of view; the cell shows it elided and the exports keep it whole.
    const int last = horizontalHeader()->count() - 1;
    for (int c = 0; c < last; ++c)
        if (columnWidth(c) > MAX_COLUMN_WIDTH) setColumnWidth(c, MAX_COLUMN_WIDTH);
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
