#pragma once

#include <QString>

namespace norvane {

// The absolute path of a system tool, looked up in the system directories only (never on the
// search path); empty when it is not installed.
QString systemTool(const QString& name);

}  // namespace norvane
