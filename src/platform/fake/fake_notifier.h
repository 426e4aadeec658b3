#pragma once

#include "platform/notifier.h"

#include <QStringList>

namespace norvane {

// A notifier that keeps every notification as "<summary>: <body>".
class FakeNotifier : public Notifier {
public:
    QCoro::Task<> notify(QString summary, QString body) override {
        shown.append(summary + QStringLiteral(": ") + body);
        co_return;
    }

    QStringList shown;
};

}  // namespace norvane
