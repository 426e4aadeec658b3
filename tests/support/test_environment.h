#pragma once

#include "core/endpoints.h"
#include "core/timings.h"
#include "support/fakes/memory_secure_store.h"

#include <QQuickItem>
#include <QStringList>
#include <QTemporaryDir>

namespace norvane::test {

// Short timings for tests: the same behaviour, milliseconds instead of seconds.
Timings shortTimings();

// Collects log lines for as long as it lives; meanwhile they go to the suite's secret scan only,
// not to standard error. Its end also keeps a copy of the application-support directory for
// that scan.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    QStringList lines;
    // Lines that start with `prefix`.
    QStringList withPrefix(const QString& prefix) const;
};

// A self-signed certificate and key for "localhost" and 127.0.0.1, made with the openssl tool
// in `dir`. Answers false when the tool is missing.
bool makeSelfSignedCertificate(const QString& dir, QString* certificatePath, QString* keyPath);

// Points the client's endpoints at `base` (account service and, under /ip and /stayport,
// the public-IP service and the Stayport site).
void useServiceAt(const QString& base);

// The first item named `name` in the visual tree below `root` (found by objectName).
QQuickItem* findQuickItem(QQuickItem* root, const QString& name);

// The item's centre in scene coordinates, where a test clicks it.
inline QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The item's top edge in scene coordinates, to check the order of a column.
inline qreal topOf(QQuickItem* item) { return item->mapToScene(QPointF(0, 0)).y(); }

}  // namespace norvane::test
