#pragma once

#include <QString>

namespace norvane {

// The outside addresses the client talks to. They come from the build settings; tests point
// them at servers of their own through setEndpoints().
struct Endpoints {
    QString apiBaseUrl;   // account service origin, no trailing slash
    QString publicIpUrl;  // public-IP echo service
    QString stayportUrl;  // the Stayport site

    // A development account service at `base`, which also answers the public-IP echo (/ip) and
    // stands in for the Stayport site (/stayport).
    static Endpoints servedBy(const QString& base);
};

const Endpoints& endpoints();
void setEndpoints(const Endpoints& values);

}  // namespace norvane
