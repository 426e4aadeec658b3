/*
 * Hands the URL to Qt's desktop services and completes at once with its yes-or-no result.
 */
#include "platform/desktop_url_launcher.h"

#include <QDesktopServices>

namespace norvane {

QCoro::Task<bool> DesktopUrlLauncher::open(QUrl url) { co_return QDesktopServices::openUrl(url); }

}  // namespace norvane
