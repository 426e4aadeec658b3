#include "platform/tunnel_config.h"

#include "core/errors.h"

#include <algorithm>

namespace norvane {
namespace {

bool isRefusedControl(QChar character) {
    return character.category() == QChar::Other_Control && character != u'\t' &&
           character != u'\r' && character != u'\n';
}

}  // namespace

QStringList tunnelInterfaceKeys(const QString& config) {
    QStringList keys;
    bool inInterface = false;
    for (const QString& rawLine : config.split(QLatin1Char('\n'))) {
        const QString line = rawLine.section(QLatin1Char('#'), 0, 0);
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        if (key.startsWith(QLatin1Char('['))) {
            inInterface = key == QLatin1String("[interface]");
        } else if (inInterface && !key.isEmpty()) {
            keys.append(key);
        }
    }
    return keys;
}

void refuseScriptHooks(const QString& config) {
    // Checked first: with a control character inside a key, the keys below are not the keys
    // the tunnel tools would read.
    if (std::any_of(config.cbegin(), config.cend(), isRefusedControl)) {
        throw clientError(QStringLiteral(
            "The tunnel configuration holds a control character, which this client does not "
            "allow"));
    }
    const QStringList keys = tunnelInterfaceKeys(config);
    for (const char* hook : {"preup", "postup", "predown", "postdown"}) {
        if (keys.contains(QLatin1String(hook))) {
            throw clientError(QStringLiteral(
                "The tunnel configuration runs commands (PreUp/PostUp/PreDown/PostDown), which "
                "this client does not allow"));
        }
    }
}

}  // namespace norvane
