#pragma once

#include "screens/dashboard_models.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <exception>

namespace norvane {

class ApiService;

class MessageQueue;

// Loads the account's products, the servers and the plans, one request after the other, into
// their list models, and starts the background download of the products' configurations.
//
// A load replaces the three lists only when all three requests have succeeded. A failed load is
// told as failed: before any list has arrived, loadError names what went wrong (the view shows
// it with a Retry in place of the empty account); afterwards the lists stay and a message says
// the refresh failed. A 401 means the session is over: sessionEnded, and nothing else is shown.
class CatalogueLoader : public QObject {
    Q_OBJECT

public:
    CatalogueLoader(ApiService& api, MessageQueue& messages, QObject* parent = nullptr);

    // Owned here; handed out for the view, which reads them, and for the dashboard's own updates.
    ProductListModel* products() const { return &products_; }
    ServerListModel* servers() const { return &servers_; }
    PlanListModel* plans() const { return &plans_; }
    // The service's plan list held at least one plan, listed or not.
    bool hasPlanRecords() const { return hasPlanRecords_; }

    // True until the first load has ended, whatever its outcome; never true again.
    bool isLoading() const { return isLoading_; }
    // A pull-to-refresh or a retry is under way.
    bool isRefreshing() const { return isRefreshing_; }
    // The lists have arrived at least once.
    bool isLoaded() const { return isLoaded_; }
    // Why the lists could not be loaded; "" once they have arrived or while none failed.
    QString loadError() const { return loadError_; }

    QCoro::Task<> load();
    // A load with the refresh indicator up.
    QCoro::Task<> refresh();

    // The user-facing words for a failed request.
    static QString failureText(const std::exception& error);

signals:
    void loadingChanged();
    void refreshingChanged();
    void listsChanged();
    void loadErrorChanged();
    void sessionEnded();

private:
    void setLoading(bool value);
    void setRefreshing(bool value);
    void setLoadError(const QString& value);
    void failed(const std::exception& error);

    ApiService& api_;
    MessageQueue& messages_;
    mutable ProductListModel products_;
    mutable ServerListModel servers_;
    mutable PlanListModel plans_;
    bool hasPlanRecords_ = false;
    bool isLoading_ = true;
    bool isRefreshing_ = false;
    bool isLoaded_ = false;
    QString loadError_;
};

}  // namespace norvane
