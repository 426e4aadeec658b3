// The connect action's download of a tunnel configuration that the cache does not hold.
#include "services/vpn_service.h"

#include "services/config_download.h"

namespace norvane {

QCoro::Task<QString> VpnService::fetchConfig(QString configPath) {
    co_return co_await configdownload::fetch(configdownload::tokenOf(configPath),
                                             configdownload::serverKeyOf(configPath));
}

}  // namespace norvane
