/*
 * Error keeps a UTF-8 copy of its text so that what() can hand out a pointer that lives as long as
 * the error.
 */
#include "core/errors.h"

namespace norvane {

Error::Error(QString text) : text_(std::move(text)), utf8_(text_.toUtf8()) {}

Error clientError(const QString& message) { return Error(QStringLiteral("Exception: ") + message); }

QString errorText(const std::exception& error) {
    // Errors of this client give their QString text unchanged; any other exception's what() is
    // read in the local 8-bit encoding.
    if (const auto* own = dynamic_cast<const Error*>(&error)) return own->text();
    return QString::fromLocal8Bit(error.what());
}

}  // namespace norvane
