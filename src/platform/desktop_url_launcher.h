#pragma once

#include "platform/url_launcher.h"

namespace norvane {

// Hands addresses to the desktop's default web browser.
class DesktopUrlLauncher : public UrlLauncher {
public:
    QCoro::Task<bool> open(QUrl url) override;
};

}  // namespace norvane
