#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <QCoroTask>

namespace norvane {

// The start screen's state: reads the session token once, then the view shows the dashboard
// (a non-empty token) or the sign-in screen. Only the screen named by `screen` is ever built.
class AuthGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY decided)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY decided)
    // The content to show: "" while loading, then "login" or "dashboard".
    Q_PROPERTY(QString screen READ screen NOTIFY decided)

public:
    explicit AuthGate(QObject* parent = nullptr);

    bool isLoading() const { return _isLoading; }
    bool hasToken() const { return _hasToken; }
    QString screen() const;

signals:
    void decided();

private:
    QCoro::Task<> _checkToken();

    bool _isLoading = true;
    bool _hasToken = false;
};

}  // namespace norvane
