/*
 * Keeps HelperState as one JSON object. read maps each key back to a field, with missing keys
 * giving 0, empty or false. write stores the same keys and replaces the whole file at once.
 */
#include "helper/state_file.h"

#include "core/log.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace norvane {

std::optional<HelperState> StateFile::read() const {
    QFile file(path_);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        logLine(QStringLiteral("Cannot read %1: %2").arg(path_, file.errorString()));
        return std::nullopt;
    }
    QJsonParseError error;
    // At most 64 KiB is read. A document that is not an object, or is an empty object, also counts
    // as unreadable.
    const QJsonObject object = QJsonDocument::fromJson(file.read(64 * 1024), &error).object();
    if (error.error != QJsonParseError::NoError || object.isEmpty()) {
        logLine(QStringLiteral("Unreadable state file %1: %2").arg(path_, error.errorString()));
        return std::nullopt;
    }
    HelperState state;
    // Written as a 64-bit integer and cast back to uint here.
    state.ownerUid = static_cast<uint>(object.value(QStringLiteral("ownerUid")).toInteger());
    state.interfaceName = object.value(QStringLiteral("interfaceName")).toString();
    // A missing key reads as 0, meaning nothing to take down.
    state.footprint.interfaceIndex = object.value(QStringLiteral("interfaceIndex")).toInt();
    // The tunnel reads its own text strictly when it takes it back.
    state.footprint.text = object.value(QStringLiteral("footprint")).toString().toUtf8();
    state.meantUp = object.value(QStringLiteral("meantUp")).toBool();
    state.fullTunnel = object.value(QStringLiteral("fullTunnel")).toBool();
    return state;
}

void StateFile::write(const HelperState& state) const {
    const QJsonObject object{
        {QStringLiteral("ownerUid"), static_cast<qint64>(state.ownerUid)},
        {QStringLiteral("interfaceName"), state.interfaceName},
        {QStringLiteral("interfaceIndex"), state.footprint.interfaceIndex},
        {QStringLiteral("footprint"), QString::fromUtf8(state.footprint.text)},
        {QStringLiteral("meantUp"), state.meantUp},
        {QStringLiteral("fullTunnel"), state.fullTunnel},
    };
    // QSaveFile writes a temporary file and renames it only on commit, so a failed write leaves
    // the old file as it was.
    QSaveFile file(path_);
    // The helper's umask (077) keeps it to root alone.
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(object).toJson()) < 0 ||
        !file.commit()) {
        logLine(QStringLiteral("Cannot write %1: %2").arg(path_, file.errorString()));
    }
}

// The result is not checked; removing a file that is absent changes nothing.
void StateFile::remove() const { QFile::remove(path_); }

}  // namespace norvane
