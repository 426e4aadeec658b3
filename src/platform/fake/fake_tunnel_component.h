#pragma once

#include <QCoroSignal>
#include <QList>
#include <QStringList>

#include "core/errors.h"
#include "platform/tunnel_component.h"

namespace norvane {

// A tunnel component for tests: records every request, answers "stage" from a script, fails
// requests on demand and reports stage events when told to.
class FakeTunnelComponent : public TunnelComponent {
    Q_OBJECT
public:
    struct Request {
        QString name;
        Arguments arguments;
    };

    QCoro::Task<std::optional<QString>> request(QString name, Arguments arguments) override {
        requests.append({name, arguments});
        if (name == QLatin1String("stage") && holdStage) {
            ++heldStageRequests;
            co_await qCoro(this, &FakeTunnelComponent::stageReleased);
            --heldStageRequests;
        }
        const QString failure = failures.value(name);
        if (!failure.isEmpty()) throw Error(failure);
        if (name == QLatin1String("stage")) {
            if (!stageAnswers.isEmpty()) co_return stageAnswers.takeFirst();
            // A copy: GCC 12 moves a member named in co_return.
            co_return std::optional<QString>(stage);
        }
        if (followsRequests && name == QLatin1String("start")) report(QStringLiteral("connected"));
        if (followsRequests && name == QLatin1String("stop"))
            report(QStringLiteral("disconnected"));
        co_return std::nullopt;
    }

    // Sets the stage and publishes it as a stage event.
    void report(const QString& code) {
        stage = code;
        emit stageReported(code);
    }
    void reportFailure(const QString& error) { emit stageFailed(error); }

    // Answers every "stage" request held so far (see holdStage).
    void releaseStage() {
        holdStage = false;
        emit stageReleased();
    }

    int count(const QString& name) const {
        int found = 0;
        for (const Request& request : requests) found += request.name == name ? 1 : 0;
        return found;
    }
    QStringList names() const {
        QStringList list;
        for (const Request& request : requests) list.append(request.name);
        return list;
    }

    QList<Request> requests;
    // The answer to "stage" (nothing: the component knows no stage).
    std::optional<QString> stage = QStringLiteral("disconnected");
    // Answered first, one per "stage" request, before `stage` is.
    QList<std::optional<QString>> stageAnswers;
    // Request name -> error text: such requests throw Error(text) for as long as it is set.
    QHash<QString, QString> failures;
    // "start" reports "connected" and "stop" reports "disconnected", as a tunnel that comes up
    // and goes down at once would.
    bool followsRequests = true;
    // While true, "stage" requests wait until releaseStage(); heldStageRequests counts them.
    bool holdStage = false;
    int heldStageRequests = 0;

signals:
    void stageReleased();
};

}  // namespace norvane
