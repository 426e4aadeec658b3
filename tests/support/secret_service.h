#pragma once

#include "core/errors.h"
#include "platform/secure_store.h"
#include "support/await_task.h"

#include <QTest>

namespace norvane::test {

// Why the system's secret store cannot be tested here (no session bus, or no service answering
// a read through `store`), or an empty text when it can.
inline QString secretServiceUnreachable(SecureStore& store) {
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
        return QStringLiteral(
            "No D-Bus session (DBUS_SESSION_BUS_ADDRESS unset), so no secret service: run this "
            "under scripts/with-keyring");
    }
    try {
        awaitTask(store.read(QStringLiteral("probe")));
    } catch (const Error& error) {
        return QStringLiteral("No secret service reachable on the session bus: ") + error.text();
    }
    return {};
}

// The session-token entry through `store`: written twice, read back, removed, and removed again
// (removing an absent entry succeeds).
inline void checkSessionTokenRoundTrip(SecureStore& store) {
    const QString key = QStringLiteral("jwt_token");
    awaitTask(store.write(key, "token-one"));
    awaitTask(store.write(key, "token-two"));
    QCOMPARE(awaitTask(store.read(key)), std::optional<QString>("token-two"));
    awaitTask(store.remove(key));
    QCOMPARE(awaitTask(store.read(key)), std::nullopt);
    awaitTask(store.remove(key));
}

}  // namespace norvane::test
