#pragma once

#include "core/errors.h"
#include "platform/data_protection.h"

#include <QString>

namespace norvane {

// A stand-in protection for tests: a marker followed by the bytes with every bit flipped, so a
// protected file never shows its plain text and anything without the marker answers nothing.
// `failWith` makes protect() and unprotect() throw that text.
class FakeDataProtection : public DataProtection {
public:
    static QByteArray marker() { return QByteArrayLiteral("FAKE-PROTECTED:"); }

    QCoro::Task<QByteArray> protect(QByteArray plain) override {
        if (!failWith.isEmpty()) throw Error(failWith);
        co_return marker() + flipped(plain);
    }
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray data) override {
        if (!failWith.isEmpty()) throw Error(failWith);
        if (!data.startsWith(marker())) co_return std::nullopt;
        co_return flipped(data.mid(marker().size()));
    }

    QString failWith;

private:
    static QByteArray flipped(QByteArray bytes) {
        for (char& byte : bytes) byte = char(~byte);
        return bytes;
    }
};

}  // namespace norvane
