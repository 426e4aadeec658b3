#pragma once

#include <QString>

namespace norvane {

// The application name the per-user directories are named after.
inline constexpr char kApplicationName[] = "norvane";

// The per-user application-support directory, created (readable by the user alone) when
// missing. Throws Error when it cannot be found or created.
QString appSupportDirectory();

}  // namespace norvane
