#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace norvane {

// One client per user session. The first copy serves a local socket under a per-user name; a
// later copy finds it there, asks it to show its main window and ends. A socket left behind by
// a copy that crashed is recognised (nobody answers on it) and taken over. The socket is for the
// user alone (QLocalServer::UserAccessOption), and the per-user name lies in a directory only the
// user can write to, so no other user can serve it first.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    explicit SingleInstance(QString serverName, QObject* parent = nullptr);
    ~SingleInstance() override;

    // The name for the current user: a socket in the user's private runtime directory, or ""
    // when there is none (claim() then logs it and lets this copy run).
    static QString userServerName();

    // True when this copy is the one to run: it now serves the name, and emits showRequested
    // whenever a later copy asks for the main window. False when another copy runs and has been
    // asked to show its window: this copy should end. When the name can be neither reached nor
    // served, the failure is logged ("Single instance error: {error}") and this copy runs.
    bool claim();

signals:
    void showRequested();

private:
    bool askRunningCopyToShow() const;
    void serve();

    QString serverName_;
    QLocalServer* server_ = nullptr;
};

}  // namespace norvane
