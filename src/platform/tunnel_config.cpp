#include "platform/tunnel_config.h"

#include "core/errors.h"
#include "helper/config/wireguard_config.h"

#include <algorithm>
#include <variant>

namespace norvane {

QString canonicalTunnelConfig(const QString& config) {
    const QByteArray bytes = config.toUtf8();
    const auto parsed =
        wireguard::parseTunnelConfig(std::string_view(bytes.constData(), bytes.size()));
    if (const auto* error = std::get_if<wireguard::ConfigError>(&parsed)) {
        throw clientError(QString::fromStdString(error->message));
    }
    return QString::fromStdString(std::get<wireguard::TunnelConfig>(parsed).text());
}

void refuseScriptHooks(const QString& config) {
    // Checked first: with a control character inside a key, the keys below are not the keys
    // the tunnel tools would read.
    const auto refusedControl = [](QChar c) {
        return (c.unicode() < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') ||
               c.unicode() == 0x7f;
    };
    if (std::any_of(config.cbegin(), config.cend(), refusedControl)) {
        throw clientError(QStringLiteral(
            "The tunnel configuration holds a control character, which this client does not "
            "allow"));
    }
    // Past ASCII, Qt's idea of a blank is not the tools' (a no-break space before "[Peer]").
    if (std::any_of(config.cbegin(), config.cend(), [](QChar c) { return c.unicode() > 0x7f; })) {
        throw clientError(QStringLiteral(
            "The tunnel configuration holds a character other than plain ASCII, which this "
            "client does not allow"));
    }
    bool inInterface = false;
    for (const QString& rawLine : config.split(QLatin1Char('\n'))) {
        const QString line = rawLine.section(QLatin1Char('#'), 0, 0);
        const QString key = line.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        if (key.startsWith(QLatin1Char('['))) {
            inInterface = key == QLatin1String("[interface]");
        } else if (inInterface && (key == u"preup" || key == u"postup" || key == u"predown" ||
                                   key == u"postdown")) {
            throw clientError(QStringLiteral(
                "The tunnel configuration runs commands (PreUp/PostUp/PreDown/PostDown), which "
                "this client does not allow"));
        }
    }
}

}  // namespace norvane
