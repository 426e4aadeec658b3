#pragma once

#include "core/errors.h"
#include "platform/tunnel_component.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <QCoroSignal>

namespace norvane {

// A tunnel component for tests: records every request by name ("initialize", "start", "stop",
// "stage"), answers stage() from a script of codes, fails or refuses requests on demand and
// reports stage events when told to.
class FakeTunnelComponent : public TunnelComponent {
    Q_OBJECT
public:
    using Arguments = QMap<QString, QString>;
    struct Request {
        QString name;
        Arguments arguments;  // "tunnelName" of initialize, "config" of start
    };

    QCoro::Task<> initialize(QString tunnelName) override {
        Arguments arguments;
        arguments.insert(QStringLiteral("tunnelName"), tunnelName);
        co_await handle(QStringLiteral("initialize"), arguments);
    }
    QCoro::Task<> start(QString config) override {
        Arguments arguments;
        arguments.insert(QStringLiteral("config"), config);
        co_await handle(QStringLiteral("start"), arguments);
        if (followsRequests) report(QStringLiteral("connected"));
    }
    QCoro::Task<> stop() override {
        co_await handle(QStringLiteral("stop"), {});
        if (followsRequests) report(QStringLiteral("disconnected"));
    }
    QCoro::Task<std::optional<Stage>> stage() override {
        co_await handle(QStringLiteral("stage"), {});
        const std::optional<QString> answer =
            stageAnswers.isEmpty() ? code : stageAnswers.takeFirst();
        if (!answer) co_return std::nullopt;
        co_return std::optional<Stage>(stageFromCode(*answer));
    }

    // Sets the stage and publishes it as a stage event.
    void report(const QString& newCode) {
        code = newCode;
        emit stageChanged(stageFromCode(newCode));
    }
    void reportFailure(const QString& error) { emit stageFailed(error); }

    // Answers every "stage" request held so far (see holdStage).
    void releaseStage() {
        holdStage = false;
        emit stageReleased();
    }
    // Completes the "start" requests held so far (see holdStart).
    void releaseStart() {
        holdStart = false;
        emit startReleased();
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
    // The code of the answer to "stage" (nothing: the component knows no stage).
    std::optional<QString> code = QStringLiteral("disconnected");
    // Answered first, one per "stage" request, before `stage` is.
    QList<std::optional<QString>> stageAnswers;
    // Request name -> error text: such requests throw Error(text) for as long as it is set.
    QHash<QString, QString> failures;
    // Request name -> error text: such requests throw PermissionError(text), as a component
    // whose system refuses the privilege does, for as long as it is set (before `failures`).
    QHash<QString, QString> refusals;
    // "start" reports "connected" and "stop" reports "disconnected", as a tunnel that comes up
    // and goes down at once would.
    bool followsRequests = true;
    // While true, "stage" requests wait until releaseStage(); heldStageRequests counts them.
    bool holdStage = false;
    int heldStageRequests = 0;
    // While true, "start" requests wait until releaseStart(); heldStartRequests counts them.
    bool holdStart = false;
    int heldStartRequests = 0;

signals:
    void stageReleased();
    void startReleased();

private:
    // Records the request, holds a stage request while asked to, and fails it when told to.
    QCoro::Task<> handle(QString name, Arguments arguments) {
        requests.append({name, arguments});
        if (name == QLatin1String("stage") && holdStage) {
            ++heldStageRequests;
            co_await qCoro(this, &FakeTunnelComponent::stageReleased);
            --heldStageRequests;
        }
        if (name == QLatin1String("start") && holdStart) {
            ++heldStartRequests;
            co_await qCoro(this, &FakeTunnelComponent::startReleased);
            --heldStartRequests;
        }
        const QString refusal = refusals.value(name);
        if (!refusal.isEmpty()) throw PermissionError(refusal);
        const QString failure = failures.value(name);
        if (!failure.isEmpty()) throw Error(failure);
    }
};

}  // namespace norvane
