// The window's modal dialogs behind a small interface, so that tests hand in doubles and no
// modal dialog ever blocks them. QtDialogs is the real thing: QFileDialog / QMessageBox and
// the block list's small format dialog, parented to the window. Interface thread only. Nothing throws.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app_cc/outputs/blocklist.h"

class QWidget;

namespace orvenlix {

// What the block-list export asks before its save dialog.
struct BlocklistChoice {
    BlocklistFormat format = BlocklistFormat::plain;
    int cidr_min = 3;  // cidr: the confirmed addresses a /24 or /64 needs to be listed whole
};

class Dialogs {
public:
    enum class Kind { Information, Warning, Critical };

    virtual ~Dialogs() = default;
    // The chosen paths (several may be chosen), or none when cancelled. The dialog starts
    // in `dir` when it is not empty.
    virtual QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                                   const QString& filter) = 0;
    // The chosen path, or an empty text when cancelled. `proposed` may be a whole path:
    // the dialog then starts in its folder.
    virtual QString save_file(QWidget* parent, const QString& caption, const QString& proposed,
                              const QString& filter) = 0;
    // A standard message box with a single OK button; `details`, when not empty, behind
    // the box's 「详细信息」 disclosure.
    virtual void message(QWidget* parent, Kind kind, const QString& title, const QString& text,
                         const QString& details) = 0;
    // A question with Yes / No; true for Yes. Doubles that do not override it decline.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) {
        (void)parent, (void)title, (void)text;
        return false;
    }
    // A question with buttons of these texts (the last one cancels); the index of the one
    // chosen, -1 when closed. Doubles that do not override it close it.
    virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) {
        (void)parent, (void)title, (void)text, (void)buttons;
        return -1;
    }
    // The block list's format and cidr minimum, starting from `initial`; none when cancelled.
    // This base answers `initial` without asking (doubles that do not care).
    virtual std::optional<BlocklistChoice> choose_blocklist(QWidget* parent, const BlocklistChoice& initial) {
        (void)parent;
        return initial;
    }
};

class QtDialogs final : public Dialogs {
public:
    QStringList open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& caption, const QString& proposed, const QString& filter) override;
    void message(QWidget* parent, Kind kind, const QString& title, const QString& text,
                 const QString& details) override;
    bool confirm(QWidget* parent, const QString& title, const QString& text) override;
    int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override;
    std::optional<BlocklistChoice> choose_blocklist(QWidget* parent, const BlocklistChoice& initial) override;
};

}  // namespace orvenlix
