/*
 * Turns a configuration into its canonical text with the shared WireGuard reader, and turns the
 * reader's refusal into the client's Error.
 */
#include "platform/tunnel_config.h"

#include "core/errors.h"
#include "helper/config/wireguard_config.h"

#include <variant>

namespace norvane {

QString canonicalTunnelConfig(const QString& config) {
    // The reader takes UTF-8 bytes; the view spans exactly those bytes.
    const QByteArray bytes = config.toUtf8();
    const auto parsed =
        wireguard::parseTunnelConfig(std::string_view(bytes.constData(), bytes.size()));
    if (const auto* error = std::get_if<wireguard::ConfigError>(&parsed)) {
        throw clientError(QString::fromStdString(error->message));
    }
    return QString::fromStdString(std::get<wireguard::TunnelConfig>(parsed).text());
}

}  // namespace norvane
