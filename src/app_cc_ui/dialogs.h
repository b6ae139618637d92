// The window's modal dialogs behind a small interface, so that tests hand in doubles and no
// modal dialog ever blocks them. QtDialogs is the real thing: QFileDialog / QMessageBox,
// parented to the window. Interface thread only. Nothing throws.
#pragma once

#include <QString>

class QWidget;

namespace orvenlix {

class Dialogs {
public:
    enum class Kind { Information, Warning, Critical };

    virtual ~Dialogs() = default;
    // The chosen path, or an empty text when cancelled.
    virtual QString open_file(QWidget* parent, const QString& caption, const QString& filter) = 0;
    virtual QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                              const QString& filter) = 0;
    // A standard message box with a single OK button.
    virtual void message(QWidget* parent, Kind kind, const QString& title, const QString& text) = 0;
    // A question with Yes / No; true for Yes. Doubles that do not override it decline.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) {
        (void)parent, (void)title, (void)text;
        return false;
    }
};

class QtDialogs final : public Dialogs {
public:
    QString open_file(QWidget* parent, const QString& caption, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                      const QString& filter) override;
    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
};

}  // namespace orvenlix
