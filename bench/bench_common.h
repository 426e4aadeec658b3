// What the benchmark programs share: how they report a figure, read their peak memory, see a
// frame drawn and gauge how long the GUI thread was kept from its event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace bench {

// One figure per line on stdout, "FIGURE <name> <value>", for scripts/bench to collect.
inline void report(const char* name, double value) {
    std::printf("FIGURE %s %.3f\n", name, value);
    std::fflush(stdout);
}

// A process's peak resident memory (VmHWM) in MiB, this process's by default; 0 when /proc
// cannot tell.
inline double peakMemoryMiB(const QString& process = QStringLiteral("self")) {
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    return 0;
}

[[noreturn]] inline void fail(const QString& message) {
    std::fprintf(stderr, "bench: %s\n", qPrintable(message));
    std::exit(2);
}

// Lets the event loop run for `ms` milliseconds.
inline void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done()` holds, looking every 5 ms; false when `limitMs` passed first.
inline bool waitUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limitMs) return false;
        runEventsFor(5);
    }
    return true;
}

// The first item below `root` (itself included) that `matches`, depth first in child order, so
// the first card of a list is found before the rest are looked at.
template <class Matches>
QQuickItem* findItemIf(QQuickItem* root, const Matches& matches) {
    if (!root) return nullptr;
    if (matches(root)) return root;
    const auto children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItemIf(child, matches)) return found;
    }
    return nullptr;
}

inline QQuickItem* findItem(QQuickItem* root, const QString& name) {
    return findItemIf(root, [&](QQuickItem* item) { return item->objectName() == name; });
}

inline QQuickItem* findItemByPrefix(QQuickItem* root, const QString& prefix) {
    return findItemIf(root,
                      [&](QQuickItem* item) { return item->objectName().startsWith(prefix); });
}

// A left click in the middle of `item`, as the user makes it.
inline void clickCentre(QQuickWindow* window, QQuickItem* item) {
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
}

// Waits for the first frame, from a moment the caller marks, whose content passes `drawn`.
// The check runs right after each swap, while the scene still is what was drawn: scripts/bench
// uses Qt Quick's software renderer, whose render loop runs on the GUI thread.
class FrameWatch : public QObject {
public:
    FrameWatch(QQuickWindow* window, std::function<bool()> drawn)
        : window_(window), drawn_(std::move(drawn)) {
        connect(window, &QQuickWindow::frameSwapped, this, &FrameWatch::onFrame,
                Qt::DirectConnection);
    }
    void start() {
        clock_.start();
        elapsedMs_ = -1;
    }
    // Milliseconds from start() to the swap of the first frame that passed, or -1 so far.
    double elapsedMs() const { return elapsedMs_; }
    bool wait(int limitMs) {
        return waitUntil([this] { return elapsedMs_ >= 0; }, limitMs);
    }

private:
    void onFrame() {
        if (!clock_.isValid() || elapsedMs_ >= 0) return;
        const double at = clock_.nsecsElapsed() / 1e6;
        if (drawn_()) {
            elapsedMs_ = at;
        } else {
            window_->update();  // keep frames coming until the content is there
        }
    }

    QQuickWindow* window_;
    std::function<bool()> drawn_;
    QElapsedTimer clock_;
    double elapsedMs_ = -1;
};

// The longest stretch in which the GUI thread did not get back to its event loop, seen by a
// 1 ms timer: each gap between two ticks, less the tick interval.
class GapGauge : public QObject {
public:
    GapGauge() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(1);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 now = clock_.nsecsElapsed();
            longestNs_ = qMax(longestNs_, now - lastNs_ - 1'000'000);
            lastNs_ = now;
        });
    }
    void start() {
        clock_.start();
        lastNs_ = 0;
        longestNs_ = 0;
        timer_.start();
    }
    // The longest gap so far in milliseconds, including the one still open.
    double longestMs() const {
        const qint64 open = clock_.nsecsElapsed() - lastNs_ - 1'000'000;
        return qMax(longestNs_, open) / 1e6;
    }
    void stop() { timer_.stop(); }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 lastNs_ = 0;
    qint64 longestNs_ = 0;
};

// The value after `--name` on the command line, or `fallback`.
inline QString option(const QString& name, const QString& fallback = {}) {
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype at = arguments.indexOf(QStringLiteral("--") + name);
    return at >= 0 && at + 1 < arguments.size() ? arguments[at + 1] : fallback;
}

inline bool flag(const QString& name) {
    return QCoreApplication::arguments().contains(QStringLiteral("--") + name);
}

// The account a program signs in with: --service URL --email E --password P.
struct Account {
    QString service;
    QString email;
    QString password;
};

// The account from the command line; stops the program with `usage` when part of it is missing.
inline Account accountOptions(const char* usage) {
    Account account{option(QStringLiteral("service")), option(QStringLiteral("email")),
                    option(QStringLiteral("password"))};
    if (account.service.isEmpty() || account.email.isEmpty() || account.password.isEmpty()) {
        fail(QStringLiteral("usage: ") + QLatin1String(usage));
    }
    return account;
}

}  // namespace bench
