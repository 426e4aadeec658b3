#pragma once

// What the privileged helper and its clients share about the bus: the helper's address, its
// error names and the types its interface (net.norvane.Helper1.xml) carries.

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QList>
#include <QMetaType>
#include <QString>

namespace norvane {

// One kill-switch rule deleted, with the rule tool's exit code (details go to the helper's log).
struct RuleOutcome {
    QString rule;
    int exitCode = 0;
    bool operator==(const RuleOutcome&) const = default;
};

inline QDBusArgument& operator<<(QDBusArgument& argument, const RuleOutcome& outcome) {
    argument.beginStructure();
    argument << outcome.rule << outcome.exitCode;
    argument.endStructure();
    return argument;
}

inline const QDBusArgument& operator>>(const QDBusArgument& argument, RuleOutcome& outcome) {
    argument.beginStructure();
    argument >> outcome.rule >> outcome.exitCode;
    argument.endStructure();
    return argument;
}

namespace helper {
inline constexpr char kService[] = "net.norvane.Helper1";
inline constexpr char kPath[] = "/net/norvane/Helper1";
inline constexpr char kInterface[] = "net.norvane.Helper1";
inline constexpr char kNotAuthorized[] = "net.norvane.Helper1.Error.NotAuthorized";
inline constexpr char kInvalidConfiguration[] = "net.norvane.Helper1.Error.InvalidConfiguration";
inline constexpr char kNoAnswer[] = "net.norvane.Helper1.Error.NoAnswer";
inline constexpr char kBusy[] = "net.norvane.Helper1.Error.Busy";
inline constexpr char kFailed[] = "net.norvane.Helper1.Error.Failed";

// Registers the interface's own types with Qt's D-Bus type system; call before the first use.
void registerBusTypes();

}  // namespace helper

}  // namespace norvane

Q_DECLARE_METATYPE(norvane::RuleOutcome)

inline void norvane::helper::registerBusTypes() {
    static const bool registered = [] {
        qDBusRegisterMetaType<RuleOutcome>();
        qDBusRegisterMetaType<QList<RuleOutcome>>();
        return true;
    }();
    Q_UNUSED(registered);
}
