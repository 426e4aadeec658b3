#pragma once

#include <QUrl>

#include <QCoroTask>

namespace norvane {

// Opens addresses in the user's default web browser, outside the client's window.
class UrlLauncher {
public:
    virtual ~UrlLauncher() = default;
    // True when the browser could be started.
    virtual QCoro::Task<bool> open(QUrl url) = 0;
};

}  // namespace norvane
