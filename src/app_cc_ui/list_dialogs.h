// The address lists of the data directory as the desktop edits them: the allowlist dialog (a
// plain text editor with the format explained, which refuses to save a bad line and shows
// its number) and the small file helpers behind it and the IP table's 「加入白名单」 /
// 「加入封禁名单」. Interface thread only (the lists are a few lines; their reads and writes
// are small). The helpers throw std::system_error when a file cannot be read or written;
// the dialog throws nothing (it shows what failed).
#pragma once

#include <QDialog>
#include <QString>

#include <filesystem>
#include <string>
#include <string_view>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace orvenlix {

// The text of a list file; "" when it does not exist.
std::string read_list_file(const std::filesystem::path& path);
// Appends one line to a list file (created when missing), written as the exports are.
void append_list_line(const std::filesystem::path& path, std::string_view line);

class AllowlistDialog : public QDialog {
    Q_OBJECT
public:
    // Opens on the file's current text.
    AllowlistDialog(std::filesystem::path path, QWidget* parent = nullptr);

    // Checks the editor's text: a bad line is shown in `error` with its number and selected
    // in the editor, and nothing is written (false). Otherwise the file is written and the
    // dialog accepted (true); a failed write is shown in `error` too (false).
    bool save();

private:
    std::filesystem::path _path;
    // (object names: "editor", "StatusWarn" and "Primary", the last two for the style sheet)
    QPlainTextEdit* editor = nullptr;
    QLabel* error = nullptr;
    QPushButton* save_button = nullptr;
};

}  // namespace orvenlix
