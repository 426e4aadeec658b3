#include "platform/tunnel_config.h"

#include "core/errors.h"

namespace norvane {

QStringList tunnelInterfaceKeys(const QString& config) {
    QStringList keys;
    bool inInterface = false;
    for (const QString& rawLine : config.split(QLatin1Char('\n'))) {
        const QString line = rawLine.section(QLatin1Char('#'), 0, 0);
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        if (key.startsWith(QLatin1Char('['))) inInterface = key == QLatin1String("[interface]");
        if (inInterface && line.contains(QLatin1Char('='))) keys.append(key);
    }
    return keys;
}

void refuseScriptHooks(const QString& config) {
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
