#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

namespace norvane {

// Tells at once when the system's network links change (one appears, goes, goes up or down),
// from the kernel's routing socket. Not knowing which link changed, listeners look themselves.
class LinkMonitor : public QObject {
    Q_OBJECT
public:
    explicit LinkMonitor(QObject* parent = nullptr);
    ~LinkMonitor() override;
    // False when the routing socket could not be opened; then nothing is ever told.
    bool isWatching() const { return notifier_ != nullptr; }

signals:
    void linksChanged();

private:
    void readMessages();

    int socket_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace norvane
