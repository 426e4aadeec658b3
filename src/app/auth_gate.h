#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <QCoroTask>

namespace norvane {

// The start screen's state: reads the session token once, then the view shows the dashboard
// (a non-empty token) or the sign-in screen.
class AuthGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY decided)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY decided)

public:
    explicit AuthGate(QObject* parent = nullptr);

    bool isLoading() const { return _isLoading; }
    bool hasToken() const { return _hasToken; }

signals:
    void decided();

private:
    QCoro::Task<> _checkToken();

    bool _isLoading = true;
    bool _hasToken = false;
};

}  // namespace norvane
