#pragma once

#include <QString>

namespace norvane {

// Launch at login through an XDG autostart entry, "norvane.desktop" in the "autostart" directory
// of the user's configuration directory ($XDG_CONFIG_HOME when it holds an absolute path, else
// ~/.config), which desktop sessions read at login.
QString autostartEntryPath();

// The entry's text, starting `program` (an absolute path) with the quoting desktop entries need.
// Throws Error for a path a desktop entry cannot hold (a control character in it).
QString autostartEntry(const QString& program);

// Writes the entry for `program` (on) or removes it (off; no entry is no error).
// Throws Error when the entry cannot be written or removed.
void setAutostart(bool on, const QString& program);

}  // namespace norvane
