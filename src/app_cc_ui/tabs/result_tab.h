// ResultTab: what the window's result tabs share. A tab is the page the tab widget shows:
// it owns a scroll area around its content and every widget in it, shows a report through
// its own `render`, and asks for the window's actions through signals (the window wires
// them; a tab never reaches the window). Each widget a test reads has its member's name as
// object name.
// Threads: the interface thread only. Throws: allocation failures only.
#pragma once

#include <QWidget>

#include <initializer_list>
#include <utility>

class QLabel;
class QStringList;
class QVBoxLayout;

namespace orvenlix {

class PieChart;
class ReportTable;

class ResultTab : public QWidget {
    Q_OBJECT
public:
    explicit ResultTab(QWidget* parent = nullptr);
    // Shown, the page's layout measures every widget anew (see the definition).
    void setVisible(bool visible) override;

signals:
    // A table's context menu asks to show one source in the IP table.
    void filter_by_ip_requested(const QString& ip);

protected:
    // The layout of the scrolled content, for the tab's widgets, and the widget it lays
    // out. A widget is made a child of the page (or of a box on it) as it is built: moved
    // there later, every widget of it would take the window's style sheet again.
    QVBoxLayout* content() const { return content_; }
    QWidget* page() const { return page_; }
    // A table on the page (or on `parent`) whose "filter by IP" action reaches
    // filter_by_ip_requested.
    ReportTable* make_table(const QStringList& headers, QWidget* parent = nullptr);
    // A pie on the page with room for its legend; a rich-text panel on the page that wraps.
    PieChart* make_pie();
    QLabel* make_panel();

private:
    QWidget* page_ = nullptr;
    QVBoxLayout* content_ = nullptr;
};

// Gives each object its member's name (none may have a name yet: no name the style sheet
// selects is replaced).
void name_widgets(std::initializer_list<std::pair<QObject*, const char*>> named);

}  // namespace orvenlix

// Each widget with its member's name, for name_widgets.
#define ORVENLIX_NAMED(member) \
    std::pair<QObject*, const char*> { member, #member }
