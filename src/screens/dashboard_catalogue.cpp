/*
 * Loads products, servers and plans one after the other and fills the three list models only after
 * all three have arrived. failed sorts the failures. A 401 ends the session, a failure before any
 * successful load sets loadError, and a failure after one shows an error message while the lists
 * stay. refresh is load with the refreshing flag raised around it.
 */
#include "screens/dashboard_catalogue.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "screens/dashboard_messages.h"
#include "services/api_service.h"

#include <QPointer>

namespace norvane {

CatalogueLoader::CatalogueLoader(ApiService& api, MessageQueue& messages, QObject* parent)
    : QObject(parent), api_(api), messages_(messages) {}

void CatalogueLoader::setLoading(bool value) {
    if (isLoading_ == value) return;
    isLoading_ = value;
    emit loadingChanged();
}

void CatalogueLoader::setRefreshing(bool value) {
    if (isRefreshing_ == value) return;
    isRefreshing_ = value;
    emit refreshingChanged();
}

void CatalogueLoader::setLoadError(const QString& value) {
    if (loadError_ == value) return;
    loadError_ = value;
    emit loadErrorChanged();
}

QString CatalogueLoader::failureText(const std::exception& error) {
    // Checked from the most specific type down. A status of 500 or more, such as 503, reads
    // "having trouble (error 503)"; a lower one, such as 404, reads "refused the request (error
    // 404)".
    if (const auto* status = dynamic_cast<const StatusError*>(&error)) {
        return status->status() >= 500
                   ? QStringLiteral(
                         "The service is having trouble (error %1). Please try again "
                         "in a moment.")
                         .arg(status->status())
                   : QStringLiteral("The service refused the request (error %1).")
                         .arg(status->status());
    }
    if (dynamic_cast<const TimeoutError*>(&error)) {
        return QStringLiteral(
            "The service did not answer in time. Check your connection and "
            "try again.");
    }
    // Before the network failures it derives from: the service did answer.
    if (dynamic_cast<const ReplyTooLargeError*>(&error)) {
        return QStringLiteral("The service sent an answer too large to read (%1).")
            .arg(errorText(error));
    }
    if (dynamic_cast<const NetworkError*>(&error)) {
        return QStringLiteral("Cannot reach the service. Check your connection and try again.");
    }
    if (dynamic_cast<const FormatError*>(&error) || dynamic_cast<const TypeError*>(&error)) {
        return QStringLiteral(
            "The service sent an answer the app cannot read. Please try "
            "again later.");
    }
    return errorText(error);
}

void CatalogueLoader::failed(const std::exception& error) {
    logLine(QStringLiteral("Load error: ") + errorText(error));
    const auto* status = dynamic_cast<const StatusError*>(&error);
    // A 401 only emits sessionEnded: neither loadError nor a message is set.
    if (status && status->status() == 401) {
        emit sessionEnded();
        return;
    }
    if (isLoaded_) {
        messages_.show(
            QStringLiteral("Could not refresh your subscriptions. ") + failureText(error),
            MessageQueue::Kind::Error);
    } else {
        setLoadError(failureText(error));
    }
}

QCoro::Task<> CatalogueLoader::load() {
    try {
        // A failure in any of the three requests jumps to the catch before a model is touched, so
        // a partial load changes nothing.
        const QList<Product> products = co_await forOwner(this, api_.getProducts());
        const QList<ServerListEntry> servers = co_await forOwner(this, api_.getServers());
        const PlanCatalogue plans = co_await forOwner(this, api_.getPlans());
        // The configuration download is started without waiting, and its outcome does not affect
        // this load.
        detach(api_.cacheAllConfigs(products));
        products_.setProducts(products);
        servers_.setServers(servers);
        plans_.setPlans(plans.offered);
        hasPlanRecords_ = plans.listedAny;
        isLoaded_ = true;
        setLoadError({});
        emit listsChanged();
    } catch (const std::exception& error) {
        failed(error);
    }
    // Reached after success and after failure alike; nothing here sets isLoading_ back to true.
    setLoading(false);
}

QCoro::Task<> CatalogueLoader::refresh() {
    setRefreshing(true);
    co_await forOwner(this, load());
    setRefreshing(false);
}

}  // namespace norvane
