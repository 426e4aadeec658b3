// The start-up floors' side of the first-frame line: the client logs "First screen drawn" once
// its first frame (which shows its first screen) is out, and the floors write the same line at
// the same moment, so bench_launch times all of them alike.
#pragma once

#include <QQuickWindow>

#include <cstdio>

namespace bench {

inline constexpr char kFirstFrameLine[] = "First screen drawn";

// Writes the line after the window's first frame, from the event loop as the client does.
inline void writeFirstFrameLine(QQuickWindow* window) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            std::fprintf(stderr, "%s\n", kFirstFrameLine);
            std::fflush(stderr);
        },
        static_cast<Qt::ConnectionType>(Qt::QueuedConnection | Qt::SingleShotConnection));
}

}  // namespace bench
