#pragma once

#include "helper/config/wireguard_config.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace norvane {

// The tunnel's DNS servers and search domains, given to the system the way it takes them:
// systemd-resolved's bus interface for the tunnel's link where it runs (a full tunnel's servers
// then answer every name: the "~." routing domain and the default route), else resolvconf with
// an entry named after the interface, written from the typed values as wg-quick writes it.
// remove() takes back only what apply() set.
class TunnelDns {
public:
    struct Tools {
        bool resolved = false;  // systemd-resolved runs here
        QString resolvconf;     // full path; empty when not installed
    };

    // What apply() set, for taking it back after a restart of the helper.
    struct Footprint {
        QString resolvconfEntry;  // empty for none
        int resolvedLink = 0;     // 0 for none
        bool operator==(const Footprint&) const = default;
    };

    explicit TunnelDns(Tools tools) : tools_(std::move(tools)) {}
    // Found in the system: resolved by its bus socket, resolvconf in the system directories.
    static Tools systemTools();

    // Whether `config` can be applied here at all (a configuration without DNS always can).
    bool canApply(const wireguard::InterfaceSection& config) const;
    // Throws Error with a fixed text on failure.
    QCoro::Task<> apply(QString interfaceName, int index, const wireguard::InterfaceSection& config,
                        bool fullTunnel);
    QCoro::Task<> remove();
    Footprint footprint() const { return {resolvconfEntry_, resolvedLink_}; }
    void takeBack(Footprint footprint) {
        resolvconfEntry_ = footprint.resolvconfEntry;
        resolvedLink_ = footprint.resolvedLink;
    }

    // resolvconf's input: "nameserver {address}" lines, then one "search" line.
    static QByteArray resolvconfInput(const wireguard::InterfaceSection& config);
    // The link's domains for resolved: each search domain, then "~." (routing only) for a full
    // tunnel.
    static std::vector<std::pair<std::string, bool>> resolvedDomains(
        const wireguard::InterfaceSection& config, bool fullTunnel);

private:
    // The records resolved takes, made before the coroutines (GCC 12 cannot copy an aggregate
    // holding arrays into a coroutine frame).
    struct Prepared;
    QCoro::Task<> applyPrepared(QString interfaceName, int index, std::shared_ptr<Prepared> dns);

    Tools tools_;
    QString resolvconfEntry_;  // the interface whose resolvconf entry we added
    int resolvedLink_ = 0;     // the link index whose resolved settings we made
};

}  // namespace norvane
