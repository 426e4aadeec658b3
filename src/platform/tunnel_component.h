#pragma once

#include <QMap>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

// The WireGuard tunnel component. It takes named requests with text arguments:
//   "initialize"  {"localizedDescription", "win32ServiceName"}
//   "start"       {"serverAddress", "wgQuickConfig", "providerBundleIdentifier"}
//   "stop"        {}
//   "stage"       {} -> the current stage code, or nothing
// and publishes stage codes ("connected", "connecting", "disconnected", "wait_connection", ...)
// whenever the tunnel's stage changes. A failed request throws an Error; a refused privilege
// throws an Error whose text contains "permission".
class TunnelComponent : public QObject {
    Q_OBJECT
public:
    using Arguments = QMap<QString, QString>;
    using QObject::QObject;

    // Sends one request and completes when the component has done it. Only "stage" answers.
    virtual QCoro::Task<std::optional<QString>> request(QString name, Arguments arguments) = 0;

signals:
    void stageReported(const QString& code);
    void stageFailed(const QString& error);
};

}  // namespace norvane
