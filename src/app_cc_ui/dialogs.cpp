/*
 * Implements QtDialogs with Qt's standard file dialogs and message boxes, each run modally over
 * the given parent. choose_blocklist builds its own dialog on the stack: a combo box of formats
 * and a spin box for the cidr minimum, the latter enabled only while the cidr format is picked.
 * Its child widgets are parented to that dialog, so they are destroyed with it when the method
 * returns.
 */
#include "app_cc_ui/dialogs.h"

#include <vector>

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app_cc_ui/ui_constants.h"

namespace orvenlix {

QStringList QtDialogs::open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

void QtDialogs::message(QWidget* parent, Kind kind, const QString& title, const QString& text, const QString& details) {
    QMessageBox::Icon icon = QMessageBox::Information;
    switch (kind) {
    case Kind::Information: icon = QMessageBox::Information; break;
    case Kind::Warning: icon = QMessageBox::Warning; break;
    case Kind::Critical: icon = QMessageBox::Critical; break;
    }
    QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
}

bool QtDialogs::confirm(QWidget* parent, const QString& title, const QString& text) {
    // No is the default button, so pressing Enter without choosing declines.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

int QtDialogs::choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    std::vector<QAbstractButton*> made;
    // The last text gets RejectRole and the others AcceptRole: {"保存", "丢弃", "取消"} gives Accept,
    // Accept, Reject.
    for (int i = 0; i < buttons.size(); ++i)
        made.push_back(
            box.addButton(buttons[i], i + 1 == buttons.size() ? QMessageBox::RejectRole : QMessageBox::AcceptRole));
    // Escape presses the last button, so closing with Escape reports that button's index rather
    // than -1.
    if (!made.empty()) box.setEscapeButton(made.back());
    box.exec();
    // The answer is the clicked button's position among those added here; -1 when the clicked
    // button is none of them.
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i]) return static_cast<int>(i);
    return -1;
}

std::optional<BlocklistChoice> QtDialogs::choose_blocklist(QWidget* parent, const BlocklistChoice& initial) {
    QDialog d(parent);
    d.setWindowTitle(QStringLiteral("导出封禁名单"));
    auto* layout = new QVBoxLayout(&d);
    auto* note = new QLabel(
        QStringLiteral(
            "名单只含判定为「确认攻击」的来源；运营商 NAT 出口、保留/内网地址、白名单中的地址"
            "和已验证的搜索引擎爬虫一律不列入，伪装爬虫照列并注明。手工加入的地址一并导出（同样不含 NAT 出口与白名单）。"),
        &d);
    note->setWordWrap(true);
    layout->addWidget(note);
    auto* form = new QFormLayout;
    auto* format = new QComboBox(&d);
    for (const auto& f : BLOCKLIST_FORMAT_TEXTS) format->addItem(QString::fromUtf8(f.label), int(f.format));
    // findData gives -1 when initial.format has no entry; std::max turns that into the first
    // format.
    format->setCurrentIndex(std::max(0, format->findData(int(initial.format))));
    auto* cidr_min = new QSpinBox(&d);
    // QSpinBox::setValue clamps, so an initial.cidr_min outside 1..256 shows as the nearer bound.
    cidr_min->setRange(1, 256);
    cidr_min->setValue(initial.cidr_min);
    cidr_min->setSuffix(QStringLiteral(" 个地址"));
    form->addRow(QStringLiteral("格式"), format);
    form->addRow(QStringLiteral("汇总为 /24、/64 至少需"), cidr_min);
    layout->addLayout(form);
    // Reads the format from the item's data, not its index, so the order of BLOCKLIST_FORMAT_TEXTS
    // does not matter; run once now for the initial state, then on every change.
    const auto sync = [format, cidr_min] {
        cidr_min->setEnabled(format->currentData().toInt() == int(BlocklistFormat::cidr));
    };
    sync();
    QObject::connect(format, qOverload<int>(&QComboBox::currentIndexChanged), &d, sync);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &d);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("下一步"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &d, &QDialog::reject);
    layout->addWidget(buttons);
    // The widgets are read after exec returns and before d is destroyed at the end of the method.
    if (d.exec() != QDialog::Accepted) return std::nullopt;
    return BlocklistChoice{static_cast<BlocklistFormat>(format->currentData().toInt()), cidr_min->value()};
}

}  // namespace orvenlix
