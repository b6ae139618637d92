#include "app_cc_ui/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace orvenlix {

namespace {

// Words a few of Qt's texts as the window does; everything else falls through to the
// translators installed before it.
class WindowWording final : public QTranslator {
public:
    using QTranslator::QTranslator;
    bool isEmpty() const override { return false; }
    QString translate(const char* context, const char* source, const char* disambiguation, int n) const override {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QMessageBox") == 0) {
            if (qstrcmp(source, "Show Details...") == 0) return QStringLiteral("详细信息…");
            if (qstrcmp(source, "Hide Details...") == 0) return QStringLiteral("收起详细信息");
        }
        return {};
    }
};

}  // namespace

bool install_chinese_translations(QCoreApplication& app) {
    auto* qt = new QTranslator(&app);
    const bool found = qt->load(QStringLiteral("qt_zh_CN"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
    if (found)
        QCoreApplication::installTranslator(qt);
    else
        delete qt;
    QCoreApplication::installTranslator(new WindowWording(&app));
    return found;
}

}  // namespace orvenlix
