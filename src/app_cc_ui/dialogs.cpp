#include "dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace orvenlix {

QStringList QtDialogs::open_files(QWidget* parent, const QString& caption, const QString& dir,
                                  const QString& filter) {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
}

QString QtDialogs::save_file(QWidget* parent, const QString& caption, const QString& proposed,
                             const QString& filter) {
    return QFileDialog::getSaveFileName(parent, caption, proposed, filter);
}

void QtDialogs::message(QWidget* parent, Kind kind, const QString& title, const QString& text,
                        const QString& details) {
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
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

}  // namespace orvenlix
