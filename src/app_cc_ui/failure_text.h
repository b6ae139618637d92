// What the window tells the user when an analysis or an export fails: a short Chinese
// summary for the message box and the log pane, and the technical details (the original
// message and where it was raised) for the box's 「详细信息」 disclosure.
// Any thread; describe_current_failure must be called inside a catch block. Nothing throws
// but allocation.
#pragma once

#include <QString>

#include <stdexcept>

namespace orvenlix {

// A failure whose message is written for the user (in Chinese) and shown unchanged.
class UserError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct FailureText {
    QString summary;  // for the user, in Chinese
    QString details;  // original message and trace, for the disclosure
};

// The step that failed, which decides how file errors are worded.
enum class FailedStep { ReadLog, Analyse, WriteFile };

// The exception being handled, described for the user. `path` is the file the step was
// working on (may be empty); `stage` and `where` go into the details.
FailureText describe_current_failure(FailedStep step, const QString& path, const char* stage, const char* where);

// The reason an errno value stands for, in Chinese ("文件不存在", "没有权限", …).
QString errno_reason(int err);

}  // namespace orvenlix
