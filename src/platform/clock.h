#pragma once

#include <QDateTime>

namespace norvane {

// The current moment. Tests set it to check expiry boundaries.
class Clock {
public:
    virtual ~Clock() = default;
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
};

}  // namespace norvane
