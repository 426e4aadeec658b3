#include "core/log.h"

#include <QDir>

namespace norvane {

// The XDG state directory: $XDG_STATE_HOME when it holds an absolute path, else ~/.local/state.
QString defaultLogFilePath() {
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state)) {
        state = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return state + QStringLiteral("/norvane/norvane.log");
}

}  // namespace norvane
