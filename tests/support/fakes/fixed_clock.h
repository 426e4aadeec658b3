#pragma once

#include "platform/clock.h"

namespace norvane {

// A clock that stands still at `moment` until a test moves it.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime start = QDateTime::currentDateTime())
        : moment(std::move(start)) {}
    QDateTime now() const override { return moment; }

    QDateTime moment;
};

}  // namespace norvane
