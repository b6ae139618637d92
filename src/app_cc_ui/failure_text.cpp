/*
 * Turns the exception now being handled into a FailureText: a summary in Chinese for the user,
 * chosen by the exception's type, and details holding the exception's own message and a trace of
 * its type, stage and catch site. describe_current_failure must be called from inside a catch
 * block, since it rethrows the current exception to classify it. errno_reason and file_failure
 * turn errno values of file failures into words.
 */
#include "app_cc_ui/failure_text.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <typeinfo>

#include "app_geo/geo_cache.h"
#include "app_geo/geo_types.h"
#include "app_cc/input/input_source.h"

namespace orvenlix {

namespace {

// __cxa_demangle allocates with malloc; on failure it gives null and the mangled name is kept, and
// std::free accepts null.
std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string result = (status == 0 && out) ? out : name;
    std::free(out);
    return result;
}

QString trace_text(const std::string& type, const char* stage, const char* where) {
    return QStringLiteral(
               "Diagnostic trace (no stack trace is available on this platform):\n"
               "  exception type: %1\n"
               "  raised during: %2\n"
               "  caught in: %3")
        .arg(QString::fromStdString(type), QString::fromUtf8(stage), QString::fromUtf8(where));
}

// ReadLog, "a.log", ENOENT gives "无法读取日志文件：a.log\n原因：文件或文件夹不存在。"; an empty path drops the colon
// and the path.
QString file_failure(FailedStep step, const QString& path, int err) {
    QString what;
    switch (step) {
    case FailedStep::ReadLog: what = QStringLiteral("无法读取日志文件"); break;
    case FailedStep::WriteFile: what = QStringLiteral("无法写入文件"); break;
    case FailedStep::Analyse: what = QStringLiteral("无法访问文件"); break;
    }
    if (!path.isEmpty()) what += QStringLiteral("：") + path;
    return what + QStringLiteral("\n原因：") + errno_reason(err) + QStringLiteral("。");
}

}  // namespace

QString errno_reason(int err) {
    switch (err) {
    case ENOENT: return QStringLiteral("文件或文件夹不存在");
    // EACCES and EPERM share one text; a value not listed shows its number, 110 giving "系统错误 110".
    case EACCES:
    case EPERM: return QStringLiteral("没有访问权限");
    case EISDIR: return QStringLiteral("这是一个文件夹，不是文件");
    case ENOTDIR: return QStringLiteral("路径中有一段不是文件夹");
    case ENOSPC: return QStringLiteral("磁盘空间不足");
    case EROFS: return QStringLiteral("磁盘或文件夹是只读的");
    case EEXIST: return QStringLiteral("文件已存在");
    case ENAMETOOLONG: return QStringLiteral("文件名过长");
    case EMFILE:
    case ENFILE: return QStringLiteral("打开的文件过多");
    case EIO: return QStringLiteral("读写设备出错");
    case ENOMEM: return QStringLiteral("内存不足");
    default: return QStringLiteral("系统错误 %1").arg(err);
    }
}

FailureText describe_current_failure(FailedStep step, const QString& path, const char* stage, const char* where) {
    // The type comes from the C++ ABI, so even an exception that only catch (...) matches gets a
    // name in the trace.
    const std::type_info* type = abi::__cxa_current_exception_type();
    const std::string type_name = type ? demangle(type->name()) : std::string("unknown");
    FailureText out;
    QString original;
    try {
        // Rethrows so that the handlers below choose by type; their order matters, as
        // filesystem_error derives from system_error and every std type from std::exception, so
        // the more specific come first.
        throw;
    } catch (const std::filesystem::filesystem_error& e) {
        original = QString::fromUtf8(e.what());
        // A path the caller gave wins; otherwise the exception's first path is shown.
        const QString where_ = path.isEmpty() ? QString::fromStdString(e.path1().string()) : path;
        out.summary = file_failure(step, where_, e.code().value());
    } catch (const std::system_error& e) {
        original = QString::fromUtf8(e.what());
        // Stream failures (std::ios_base::failure) carry no errno: a read or write error.
        const bool with_errno =
            e.code().category() == std::generic_category() || e.code().category() == std::system_category();
        out.summary = file_failure(step, path, with_errno ? e.code().value() : EIO);
    } catch (const std::bad_alloc& e) {
        original = QString::fromUtf8(e.what());
        out.summary = QStringLiteral("内存不足，无法完成。请关闭其他程序或分析较小的日志后重试。");
    } catch (const UserError& e) {
        original = QString::fromUtf8(e.what());
        out.summary = original;
    } catch (const InputError& e) {
        // A damaged or cut compressed log: the user's to fix, said as the console says it
        // (the file and the offset in its stored bytes).
        original = QString::fromUtf8(e.what());
        // %1 takes the message and %2 the file name; the chained arg then fills %3 with the
        // offset.
        out.summary = QStringLiteral(
                          "日志文件已损坏，无法读完：%1\n（%2 第 %3 字节处；此前读到的记录也未分析。"
                          "请重新获取该文件，或只分析其他文件。）")
                          .arg(original, QString::fromStdString(e.name()))
                          .arg(e.offset());
    } catch (const GeoError& e) {
        // Its messages are written for the user already.
        original = QString::fromUtf8(e.what());
        out.summary = original;
    } catch (const CacheError& e) {
        original = QString::fromUtf8(e.what());
        out.summary = QStringLiteral("读写归属地缓存（geo_cache.sqlite）失败。可关闭其他正在使用它的程序后重试。");
    } catch (const std::length_error& e) {
        original = QString::fromUtf8(e.what());
        out.summary = QStringLiteral("日志中有过长的行（可能不是防火墙日志），无法分析。");
    } catch (const std::exception& e) {
        // Any other exception, std or not, gets the same generic summary; its own message goes
        // only into the details.
        original = QString::fromUtf8(e.what());
        out.summary = QStringLiteral("发生了意外错误，未能完成。详细信息可帮助开发者定位问题。");
    } catch (...) {
        original = QStringLiteral("unknown error");
        out.summary = QStringLiteral("发生了意外错误，未能完成。详细信息可帮助开发者定位问题。");
    }
    // Whatever branch ran, the details start with the original message, then a newline and the
    // trace.
    out.details = original + QLatin1Char('\n') + trace_text(type_name, stage, where);
    return out;
}

}  // namespace orvenlix
