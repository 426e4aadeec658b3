#pragma once

#include "helper/kill_switch_keeper.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QStringList>

// The nft scripts of the helper's kill switch, written from typed values alone (never from a
// caller's text), each run as one nft transaction. Every writer throws Error before
// writing anything when a value is not of its form.
namespace norvane::guard {

inline constexpr char kFamily[] = "inet";
// The guard of a full tunnel: in force from the tunnel's start until the owner lets it go.
inline constexpr char kGuardTable[] = "norvane_guard";
// The kill switch's own rules (allow rules, then the block rule), added at a drop. The same table
// as the client-side rule tool's, so either side finds and clears them.
inline constexpr char kRuleTable[] = "norvane_killswitch";
inline constexpr char kChains[2][8] = {"output", "forward"};

struct Subnet {
    QHostAddress network;
    int prefixLength = 0;
    bool operator==(const Subnet&) const = default;
};

// Networks every guard lets through whatever the interfaces hold: IPv4 and IPv6 link-local
// unicast and the link-local multicast groups (neighbour discovery, mDNS), which the link itself
// and the printers and screens on it use.
QList<Subnet> linkLocalNetworks();

// The networks directly attached to this machine: the subnets of the addresses of every interface
// that is up, but loopback and the interface `excludedIndex` / `excludedName` (the tunnel's own).
// A prefix shorter than /8 (IPv4) or /32 (IPv6) is no local network and is left out, so an odd
// address cannot open the guard wide.
QList<Subnet> attachedNetworks(int excludedIndex, const QString& excludedName);

// `address` with its host bits cleared.
QHostAddress networkOf(const QHostAddress& address, int prefixLength);

// True for the names the helper gives its interfaces: 1 to 15 of letters, digits, '_', '.', '-'.
bool isInterfaceName(const QString& name);

// Replaces whatever guard is in force by one for `tunnel` (a full tunnel), in one transaction.
// Outbound and forwarded traffic is accepted only out of the tunnel, to the endpoints' UDP ports,
// to `allowList` (IPv4 addresses), on loopback, to `attached` and linkLocalNetworks(), and for
// DHCP and IPv6 neighbour and router discovery; everything else meets the chains' drop policy.
QByteArray guardScript(const GuardedTunnel& tunnel, const QStringList& allowList,
                       const QList<Subnet>& attached);

// The kill switch's rules in one transaction: the allow rule of every address of `allowList`
// (each inserted at the top of both chains), then the block rule at their end.
QByteArray ruleScript(const QStringList& allowList);

// `script` as nft's one command-line argument: its lines joined by ";", so that a run reads as
// one line wherever commands are logged.
QString commandLine(const QByteArray& script);

}  // namespace norvane::guard
