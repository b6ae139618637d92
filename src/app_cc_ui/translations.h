// Qt's own texts in Chinese: the file dialogs, the standard buttons and the message box's
// disclosure, from the Qt translations installed with the system (qt_zh_CN), with the
// disclosure worded as the window words it (「详细信息」). Interface thread, once, before
// any window is built. Nothing throws.
#pragma once

class QCoreApplication;

namespace orvenlix {

// Installs the translators on `app`; returns false when Qt's Chinese translations were
// not found (the desktop's own texts are Chinese regardless).
bool install_chinese_translations(QCoreApplication& app);

}  // namespace orvenlix
