#pragma once

#include <QString>

namespace norvane {

// Adds the certificate authorities in the PEM file `pemFile` to those the client trusts for
// every TLS connection made afterwards, beside the system's own store. Answers how many were
// added; throws Error("Trusted certificates unreadable: {path}") when the file cannot be read or
// holds no certificate.
int trustCertificateAuthorities(const QString& pemFile);

// The build's own extra authority (a development build's test authority; release builds have
// none and trust the system's store alone). A file that is missing or unusable is logged as
// "Test certificate authority not used: {error}" and changes nothing. Call once at start, before
// the first request.
void trustBuildCertificateAuthorities();

}  // namespace norvane
