#pragma once

#include <QString>

namespace norvane {

// Whether the privileged helper is there for this client, as one short phrase (defined once per
// platform directory).
QString privilegedHelperState();

}  // namespace norvane
