/*
 * Adds extra certificate authorities from a PEM file to Qt's process-wide default TLS
 * configuration, keeping whatever authorities that configuration already lists, or else the
 * system's. trustBuildCertificateAuthorities applies the build's own file and only logs a failure.
 * Sockets created afterwards pick up the new default, so this runs once at start.
 */
#include "core/tls_trust.h"

#include "build_settings.h"
#include "core/errors.h"
#include "core/log.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>

namespace norvane {

int trustCertificateAuthorities(const QString& pemFile) {
    QFile file(pemFile);
    // A file that cannot be opened and a file holding no PEM certificate both give an empty list,
    // and so the same error.
    const QList<QSslCertificate> added = file.open(QIODevice::ReadOnly)
                                             ? QSslCertificate::fromData(file.readAll(), QSsl::Pem)
                                             : QList<QSslCertificate>{};
    if (added.isEmpty()) {
        throw Error(QStringLiteral("Trusted certificates unreadable: %1").arg(pemFile));
    }
    // Setting the list replaces the system's store, which is otherwise loaded on demand: keep it.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> authorities = configuration.caCertificates();
    if (authorities.isEmpty()) authorities = QSslConfiguration::systemCaCertificates();
    configuration.setCaCertificates(authorities + added);
    QSslConfiguration::setDefaultConfiguration(configuration);
    // The count covers every certificate read from the file, whether or not it was already
    // trusted.
    return int(added.size());
}

void trustBuildCertificateAuthorities() {
    const QString pemFile = QString::fromUtf8(settings::kTrustedCaFile);
    if (pemFile.isEmpty()) return;
    try {
        trustCertificateAuthorities(pemFile);
    } catch (const Error& error) {
        logLine(QStringLiteral("Test certificate authority not used: %1").arg(error.text()));
    }
}

}  // namespace norvane
