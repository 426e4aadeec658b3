#pragma once

#include "helper/owned_tunnel.h"

#include <QString>

#include <optional>

namespace norvane {

// What the helper knows of its tunnel beyond its own life, in one file only root can read
// (0600, in the state directory): who connected it, the interface it made and what else its
// tunnel left (the tunnel's stored footprint), whether it is meant to be up and whether it takes
// every route. Never the configuration or a key. A restarted helper reads it to take its tunnel
// back or to clean up after a run that ended without doing so.
struct HelperState {
    uint ownerUid = 0;
    QString interfaceName;
    OwnedTunnel::StoredFootprint footprint;
    bool meantUp = false;
    bool fullTunnel = false;
    bool operator==(const HelperState&) const = default;
};

class StateFile {
public:
    explicit StateFile(QString path) : path_(std::move(path)) {}
    const QString& path() const { return path_; }
    // Nothing when there is no file, or one that cannot be read (logged).
    std::optional<HelperState> read() const;
    // Replaces the file at once (written beside it, then renamed); a failure is logged.
    void write(const HelperState& state) const;
    void remove() const;

private:
    QString path_;
};

}  // namespace norvane
