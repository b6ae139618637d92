/*
 * Reads and appends lines in the data directory's list files, and provides the allowlist editor
 * dialog. read_list_file returns the whole file as bytes, or "" when the file is absent.
 * append_list_line rereads the file, ends it with a newline, adds the line and replaces the file
 * through write_replacing. The dialog loads the file once at construction and turns off saving if
 * that read failed. save() runs Allowlist::parse on the text before writing, so the file is
 * replaced only with text that parsed.
 */
#include "app_cc_ui/list_dialogs.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>

#include <cerrno>
#include <exception>
#include <fstream>
#include <iterator>
#include <system_error>

#include "app_cc/rules/allowlist.h"
#include "app_cc/outputs/exports.h"

namespace orvenlix {

std::string read_list_file(const std::filesystem::path& path) {
    std::error_code ec;
    // A failed existence check leaves `ec` set and also returns "", the same as a missing file.
    if (!std::filesystem::exists(path, ec)) return {};
    // Binary mode keeps the bytes unchanged, line endings included.
    std::ifstream in(path, std::ios::binary);
    // The exception carries errno from the failed open as its code.
    if (!in) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    std::string bytes{std::istreambuf_iterator<char>(in), {}};
    // Only bad() counts as failure; the eof and fail bits set by reading to the end are normal.
    if (in.bad()) throw std::system_error(errno, std::generic_category(), "cannot read " + path.string());
    return bytes;
}

// For example, "a\nb" becomes "a\nb\nLINE\n", and a missing or empty file becomes "LINE\n".
void append_list_line(const std::filesystem::path& path, std::string_view line) {
    std::string text = read_list_file(path);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += line;
    text += '\n';
    // The whole file is rewritten rather than opened for append, the same way the exports write.
    write_replacing(path, text);
}

AllowlistDialog::AllowlistDialog(std::filesystem::path path, QWidget* parent)
    : QDialog(parent), _path(std::move(path)) {
    setWindowTitle(QStringLiteral("白名单"));
    resize(560, 460);
    auto* layout = new QVBoxLayout(this);
    // The path is HTML-escaped because the label renders rich text (the <br> and <code> tags).
    auto* help = new QLabel(QStringLiteral("白名单中的地址永远不会列入导出的封禁名单，IP 明细中标为「白名单」。<br>"
                                           "每行一个 IPv4 / IPv6 地址或 CIDR 网段（如 <code>203.0.113.7</code>、"
                                           "<code>198.51.100.0/24</code>、<code>2400:1::/32</code>）；"
                                           "<code>#</code> 之后为注释，空行忽略。<br>文件：%1")
                                .arg(QString::fromStdString(_path.string()).toHtmlEscaped()),
                            this);
    help->setWordWrap(true);
    // Selectable so that the file's path can be copied.
    help->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(help);
    editor = new QPlainTextEdit(this);
    editor->setObjectName(QStringLiteral("editor"));
    // With no wrapping, each editor block is one file line, so a parse error's line number maps
    // straight to a block.
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(editor, 1);
    error = new QLabel(this);
    error->setObjectName(QStringLiteral("StatusWarn"));
    error->setWordWrap(true);
    error->hide();
    layout->addWidget(error);
    auto* buttons = new QDialogButtonBox(this);
    save_button = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    save_button->setObjectName(QStringLiteral("Primary"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // Accept goes to save() rather than QDialog::accept, so the dialog closes only when the write
    // succeeded.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { save(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    try {
        editor->setPlainText(QString::fromStdString(read_list_file(_path)));
    } catch (const std::exception& e) {
        error->setText(QStringLiteral("无法读取白名单文件：%1").arg(QString::fromLocal8Bit(e.what())));
        error->show();
        save_button->setEnabled(false);  // never replace a file that could not be read
    }
}

bool AllowlistDialog::save() {
    // toStdString gives UTF-8, the same text that is checked and then written.
    const std::string text = editor->toPlainText().toStdString();
    try {
        // Parsed only to check the text; the result is discarded. The file name goes into the
        // error it raises.
        Allowlist::parse(text, _path.filename().string());
    } catch (const AllowlistError& e) {
        const QTextBlock block = editor->document()->findBlockByNumber(int(e.line()) - 1);
        error->setText(QStringLiteral("第 %1 行不是 IP 地址或 CIDR 网段：“%2”。请改正后再保存（文件未保存）。")
                           .arg(e.line())
                           .arg(block.text().trimmed().left(80)));
        error->show();
        // Selecting the whole bad line puts the caret where it needs correcting.
        QTextCursor c(block);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        editor->setTextCursor(c);
        editor->setFocus();
        return false;
    }
    try {
        // A final newline is added when missing; empty text is written as an empty file.
        write_replacing(_path, text.empty() || text.back() == '\n' ? text : text + '\n');
    } catch (const std::exception& e) {
        error->setText(QStringLiteral("无法写入白名单文件：%1").arg(QString::fromLocal8Bit(e.what())));
        error->show();
        return false;
    }
    accept();
    return true;
}

}  // namespace orvenlix
