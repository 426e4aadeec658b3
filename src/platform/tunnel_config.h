#pragma once

#include <QString>
#include <QStringList>

namespace norvane {

// What the tunnel components look at in a configuration text (WireGuard's file format with the
// wg-quick additions). The text itself is passed on unchanged.

// The keys of the [Interface] section in lower case, as wg-quick reads them: comments cut, the
// text before the first "=" (the whole line when there is none), white space around it dropped.
QStringList tunnelInterfaceKeys(const QString& config);

// Throws Error when the configuration cannot be handed to a tunnel component with administrator
// rights: it holds a control character other than tab, CR and LF (a NUL, say, which the shell
// that reads the file drops, so "Post\0Up" would be read as PostUp), or it carries script hooks
// (PreUp, PostUp, PreDown, PostDown), which would run as administrator. The text comes from
// outside: the account service, or a file in the user's cache. Every platform's tunnel component
// and the privileged helper call this before a configuration is used.
void refuseScriptHooks(const QString& config);

}  // namespace norvane
