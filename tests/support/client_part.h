#pragma once

// The client's tunnel side in a process of its own, driven one request a line on standard input
// by a lab test or benchmark that runs it as another user or kills it:
//   "connect BASE64"  answers "ok MS" (the connect's own time in milliseconds)
//   "disconnect"      answers "ok"
//   "status"          answers "ok STATUS" (the status text)
//   "pid"             answers "ok PID"
// Each request gets one answer line, "ok [value]" or "error TEXT"; every log line of the client
// goes out as "log LINE".
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "services/vpn_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>

#include <unistd.h>

namespace norvane::test {

class ClientPart : public QObject {
public:
    explicit ClientPart(VpnService& vpn) : vpn_(vpn) {
        setLogSink([](const QString& line) { say(QStringLiteral("log ") + line); });
        connect(&input_, &QSocketNotifier::activated, this, &ClientPart::readInput);
    }

private:
    static void say(const QString& line) {
        const QByteArray bytes = line.toUtf8() + '\n';
        [[maybe_unused]] const ssize_t written =
            ::write(STDOUT_FILENO, bytes.constData(), bytes.size());
    }

    void readInput() {
        char chunk[8192];
        const ssize_t size = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (size <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending_.append(chunk, size);
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString request = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            detach(serve(request));
        }
    }

    QCoro::Task<> serve(QString request) {
        const QString verb = request.section(QLatin1Char(' '), 0, 0);
        try {
            if (verb == QLatin1String("connect")) {
                const QString config = QString::fromUtf8(
                    QByteArray::fromBase64(request.section(QLatin1Char(' '), 1).toLatin1()));
                QElapsedTimer clock;
                clock.start();
                co_await vpn_.connect(config);
                say(QStringLiteral("ok %1").arg(clock.nsecsElapsed() / 1e6, 0, 'f', 3));
            } else if (verb == QLatin1String("disconnect")) {
                co_await vpn_.disconnect();
                say(QStringLiteral("ok"));
            } else if (verb == QLatin1String("status")) {
                say(QStringLiteral("ok ") + co_await vpn_.getStatus());
            } else if (verb == QLatin1String("pid")) {
                say(QStringLiteral("ok %1").arg(QCoreApplication::applicationPid()));
            } else {
                say(QStringLiteral("error unknown request ") + verb);
            }
        } catch (const std::exception& error) {
            say(QStringLiteral("error ") + errorText(error));
        }
    }

    VpnService& vpn_;
    QSocketNotifier input_{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray pending_;
};

}  // namespace norvane::test
