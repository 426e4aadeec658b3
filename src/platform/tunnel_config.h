#pragma once

#include <QString>
#include <QStringList>

namespace norvane {

// What the tunnel components look at in a configuration text (WireGuard's file format with the
// wg-quick additions). The text itself is passed on unchanged.

// The keys of the [Interface] section in lower case, as wg-quick reads them (comments cut).
QStringList tunnelInterfaceKeys(const QString& config);

// Throws Error when the configuration carries script hooks (PreUp, PostUp, PreDown, PostDown):
// they would run with administrator rights, and the text comes from outside.
void refuseScriptHooks(const QString& config);

}  // namespace norvane
