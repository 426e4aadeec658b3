#pragma once

#include <QString>

namespace norvane {

// Makes `program` (an absolute path) start when the user logs in (on), or no longer (off; when it
// was not set up, that is no error). Throws Error when it cannot be changed, or when this platform
// has no such setting for the client. Defined once per platform directory.
void setAutostart(bool on, const QString& program);

// Linux: an XDG autostart entry, "norvane.desktop" in the "autostart" directory of the user's
// configuration directory ($XDG_CONFIG_HOME when it holds an absolute path, else ~/.config),
// which desktop sessions read at login.
QString autostartEntryPath();

// The entry's text, starting `program` with the quoting desktop entries need. Throws Error for a
// path a desktop entry cannot hold (a control character in it).
QString autostartEntry(const QString& program);

}  // namespace norvane
