#pragma once

#include "core/errors.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

// The tunnel component's failures, each an Error with the text the user sees.
// The configuration was refused before anything ran.
class InvalidTunnelConfigError : public Error {
    using Error::Error;
};
// The server did not answer the tunnel's first handshake.
class NoServerAnswerError : public Error {
    using Error::Error;
};
// The component's privileged side is busy with other requests.
class TunnelBusyError : public Error {
    using Error::Error;
};
// The component's privileged side is not there now (stopped, or restarting).
class TunnelServiceGoneError : public Error {
    using Error::Error;
};

// The kill switch of a tunnel component whose privileged side keeps it itself: it adds the
// rules at a drop on its own (whichever process is alive) and clears them when asked. The
// client's kill switch follows it instead of adding and deleting rules.
class HeldKillSwitch : public QObject {
    Q_OBJECT
public:
    struct Deletion {
        QString rule;
        int exitCode = 0;
    };
    using QObject::QObject;
    // The rules are in force, as last reported.
    virtual bool engaged() const = 0;
    // Clears the kill switch (and ends the guard of a tunnel meant to be up); answers each rule
    // deleted, the block rule first.
    virtual QCoro::Task<QList<Deletion>> clear() = 0;

signals:
    void engagedChanged(bool engaged);
};

// The WireGuard tunnel component: brings one tunnel up from a configuration text, takes it down,
// tells its stage and publishes every change of stage. A failed request throws Error; a refused
// privilege throws PermissionError.
class TunnelComponent : public QObject {
    Q_OBJECT
public:
    // The stages a tunnel component can report, each with its code on the wire (stageCode).
    enum class Stage {
        Connected,          // "connected": up, and the server has answered
        Connecting,         // "connecting": coming up, no answer from the server yet
        Disconnecting,      // "disconnecting"
        Disconnected,       // "disconnected": no tunnel
        WaitingConnection,  // "wait_connection": waiting for a network to use
        Authenticating,     // "authenticating"
        Reconnect,          // "reconnect": lost the server, trying again
        NoConnection,       // "no_connection"
        Preparing,          // "prepare"
        Denied,             // "denied": the system refused the tunnel
        Exiting,            // "exiting"
        Unknown,            // a code that names none of the stages above
    };
    Q_ENUM(Stage)

    using QObject::QObject;

    // Prepares the tunnel called `tunnelName`; every other request needs it done first.
    virtual QCoro::Task<> initialize(QString tunnelName) = 0;
    // Brings the tunnel up from `config` (WireGuard's configuration format), replacing one that
    // is up. Completes when the tunnel is up, not necessarily connected.
    virtual QCoro::Task<> start(QString config) = 0;
    // Takes the tunnel down; nothing to do when none is up.
    virtual QCoro::Task<> stop() = 0;
    // The current stage, or nothing when the component cannot name one.
    virtual QCoro::Task<std::optional<Stage>> stage() = 0;
    // The kill switch the component's privileged side keeps, or nothing when the client keeps
    // it with its rule tool.
    virtual HeldKillSwitch* heldKillSwitch() { return nullptr; }

signals:
    void stageChanged(norvane::TunnelComponent::Stage stage);
    // Following the stage failed; the text says why.
    void stageFailed(const QString& error);
};

// The wire code of a stage ("wait_connection" for WaitingConnection); empty for Unknown.
QString stageCode(TunnelComponent::Stage stage);
// The stage a code names; Unknown when it names none.
TunnelComponent::Stage stageFromCode(const QString& code);

}  // namespace norvane
