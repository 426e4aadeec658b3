#pragma once

#include <QString>

namespace norvane {

// Reads a tunnel configuration (WireGuard's file format with the wg-quick additions) with the
// strict reader every platform shares (helper/config/wireguard_config.h) and returns its
// canonical text: known keys only, every value written again from its typed value. Throws the
// client's Error with the reader's message when the configuration is refused. The text comes
// from outside (the account service, or a file in the user's cache); the client reads it before
// it asks a tunnel component to start, so a bad configuration gets the same text everywhere.
QString canonicalTunnelConfig(const QString& config);

}  // namespace norvane
