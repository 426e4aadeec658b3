/*
 * Holds the process's one set of endpoints in a function-local static, filled from the build
 * settings on first use; setEndpoints overwrites it in place and endpoints() hands out a reference
 * to it.
 */
#include "core/endpoints.h"

#include "build_settings.h"

namespace norvane {
namespace {
Endpoints& current() {
    static Endpoints instance{QString::fromUtf8(settings::kApiBaseUrl),
                              QString::fromUtf8(settings::kPublicIpUrl),
                              QString::fromUtf8(settings::kStayportUrl)};
    return instance;
}
}  // namespace

Endpoints Endpoints::servedBy(const QString& base) {
    return {base, base + QStringLiteral("/ip"), base + QStringLiteral("/stayport")};
}

const Endpoints& endpoints() { return current(); }
// A reference taken from endpoints() earlier sees the new values, since both name the same object.
void setEndpoints(const Endpoints& values) { current() = values; }

}  // namespace norvane
