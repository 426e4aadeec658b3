#pragma once

#include "core/errors.h"
#include "platform/rule_tool.h"

#include <QObject>
#include <QSet>
#include <QStringList>

#include <QCoroSignal>

namespace norvane {

// A rule tool for tests: records every change ("add <rule>", "delete <rule>", "list"), keeps
// the set of rules its changes leave in force, and can hold changes until the test lets them go,
// so that tests can put other work between two of them.
class RecordingRuleTool : public QObject, public RuleTool {
    Q_OBJECT
public:
    QCoro::Task<CommandResult> addAllowRule(QString address) override {
        co_return co_await change(QStringLiteral("add"), allowRuleName(address));
    }
    QCoro::Task<CommandResult> addBlockRule() override {
        co_return co_await change(QStringLiteral("add"), QString::fromLatin1(kBlockRuleName));
    }
    QCoro::Task<CommandResult> deleteRule(QString name) override {
        co_return co_await change(QStringLiteral("delete"), name);
    }
    QCoro::Task<std::optional<QStringList>> presentRules() override {
        changes.append(QStringLiteral("list"));
        if (!listsRules) co_return std::nullopt;
        QStringList names = inForce.values();
        names.sort();
        co_return names;
    }

    // Lets the oldest held change go on; the changes after it are held as well.
    void step() {
        ++stepped_;
        emit released();
    }
    // Lets every held change go on, and the ones after them run without holding.
    void release() {
        hold = false;
        emit released();
    }

    QStringList changes;
    QSet<QString> inForce;
    // Whether presentRules() answers with the rules in force, or cannot tell.
    bool listsRules = false;
    // While true, every change waits for its step() or for release(); `held` counts the ones
    // waiting.
    bool hold = false;
    int held = 0;
    // Changes that have run (held ones once they went on).
    int done = 0;
    // When set, every change throws Error(failure) as a tool that cannot be run does.
    QString failure;

signals:
    void released();

private:
    QCoro::Task<CommandResult> change(QString verb, QString name) {
        changes.append(verb + QLatin1Char(' ') + name);
        if (!failure.isEmpty()) throw Error(failure);
        if (hold) {
            const int ticket = tickets_++;
            ++held;
            while (hold && ticket >= stepped_) co_await qCoro(this, &RecordingRuleTool::released);
            --held;
        }
        ++done;
        const bool existed = inForce.contains(name);
        if (verb == QLatin1String("add")) {
            inForce.insert(name);
        } else {
            inForce.remove(name);
        }
        co_return CommandResult{existed || verb == QLatin1String("add") ? 0 : 1, {}, {}};
    }

    int tickets_ = 0;
    int stepped_ = 0;
};

}  // namespace norvane
