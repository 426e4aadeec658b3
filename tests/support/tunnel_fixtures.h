#pragma once

#include <QString>

namespace norvane::test {

// A full-tunnel client configuration with placeholder keys, for components that only pass it on
// or check its form.
inline const QString kSampleTunnelConfig = QStringLiteral(
    "[Interface]\nPrivateKey = cGxhY2Vob2xkZXJwbGFjZWhvbGRlcnBsYWNlaG9sZGU=\n"
    "Address = 198.51.100.2/32\n\n[Peer]\n"
    "PublicKey = c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=\n"
    "Endpoint = 192.0.2.10:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n");

}  // namespace norvane::test
