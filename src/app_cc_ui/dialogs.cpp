#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace orvenlix {

QString QtDialogs::open_file(QWidget* parent, const QString& caption, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, caption, QString(), filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& caption, const QString& proposed,
                             const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

void QtDialogs::message(QWidget* parent, Kind kind, const QString& title, const QString& text) {
    switch (kind) {
    case Kind::Information: QMessageBox::information(parent, title, text); break;
    case Kind::Warning: QMessageBox::warning(parent, title, text); break;
    case Kind::Critical: QMessageBox::critical(parent, title, text); break;
    }
}

bool QtDialogs::confirm(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace orvenlix
