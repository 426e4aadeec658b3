// The connect action's download of a tunnel configuration that the cache does not hold.
#include "services/vpn_service.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "services/config_download.h"

namespace norvane {

QCoro::Task<QString> VpnService::fetchConfig(QString configPath) {
    try {
        const QUrl url = configdownload::url(configPath);
        http::Reply reply;
        try {
            reply = co_await configdownload::download(url);
        } catch (const TimeoutError&) {
            throw clientError(QStringLiteral("Config fetch timed out"));
        }
        if (reply.status != 200) {
            throw clientError(QStringLiteral("Server returned %1").arg(reply.status));
        }
        co_return http::decodeText(reply.contentType, reply.body);
    } catch (const std::exception& error) {
        throw clientError(
            QStringLiteral("Failed to fetch config: ") +
            configdownload::withoutToken(errorText(error), configdownload::tokenOf(configPath)));
    }
}

}  // namespace norvane
