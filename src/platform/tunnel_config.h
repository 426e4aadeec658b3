#pragma once

#include <QString>
#include <QStringList>

namespace norvane {

// Reads a tunnel configuration (WireGuard's file format with the wg-quick additions) with the
// strict reader every platform shares (helper/config/wireguard_config.h) and returns its
// canonical text: known keys only, every value written again from its typed value. Throws the
// client's Error with the reader's message when the configuration is refused. The text comes
// from outside (the account service, or a file in the user's cache); the client reads it before
// it asks a tunnel component to start, so a bad configuration gets the same text everywhere.
QString canonicalTunnelConfig(const QString& config);

// The older, looser check for tunnel components that still pass the text on unchanged: throws
// the client's Error when the text holds a control character other than tab, CR and LF, any
// character outside ASCII (which no tool's C-locale reader takes for a blank), or a script hook
// (PreUp, PostUp, PreDown, PostDown) in its [Interface] section as wg-quick reads it. Values are
// not checked; canonicalTunnelConfig() is the check to use.
void refuseScriptHooks(const QString& config);

}  // namespace norvane
