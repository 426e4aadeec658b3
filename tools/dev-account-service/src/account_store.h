#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <optional>

#include "service_data.h"

namespace devservice {

// Accounts, sessions, products, plans and checkouts, in memory for the life of the process.
// Nothing is written back to the data file.
class AccountStore {
public:
    static constexpr int kMinimumPasswordLength = 8;
    static constexpr int kPaidDays = 30;

    explicit AccountStore(ServiceData data);

    const ServiceData& data() const { return m_data; }

    struct Session {
        QString token;
        bool passwordChanged = true;
    };
    // A new session bound to the account, or nothing for an unknown e-mail or a wrong password.
    std::optional<Session> signIn(const QString& email, const QString& password);

    // The account's e-mail for a session token, or nothing for an unknown one.
    std::optional<QString> accountForToken(const QString& token) const;

    // Nothing on success, else the message for the user. Success marks the password changed.
    std::optional<QString> changePassword(const QString& email, const QString& newPassword);

    // Nothing on success, else the message for the user. New accounts own no products.
    std::optional<QString> createAccount(const QString& email, const QString& password);

    QJsonArray productsOf(const QString& email) const;
    QJsonArray servers() const;
    QJsonArray plans() const;

    const PlanEntry* plan(const QString& planKey) const;
    const ProductEntry* productByConfigToken(const QString& configToken) const;

    struct Checkout {
        QString email;
        QString planKey;
        std::optional<qint64> productId;  // set once payment is confirmed
    };
    // The id of a new checkout of a known plan for the account.
    QString startCheckout(const QString& email, const QString& planKey);
    const Checkout* checkout(const QString& checkoutId) const;
    // Adds the plan's product to the account, once; later calls answer the same product.
    // Nothing for an unknown checkout.
    const ProductEntry* completeCheckout(const QString& checkoutId);

    struct Renewal {
        int status = 200;
        QJsonObject reply;  // "message" on success, "error" otherwise
    };
    Renewal requestRenewal(const QString& email, qint64 productId) const;

private:
    AccountEntry* account(const QString& email);
    const AccountEntry* account(const QString& email) const;
    const ProductEntry* product(qint64 id) const;

    ServiceData m_data;
    // id -> position in m_data.products: product lists of large accounts stay linear to serve.
    QHash<qint64, qsizetype> m_productIndex;
    QHash<QString, QString> m_sessions;  // token -> e-mail
    QHash<QString, Checkout> m_checkouts;
};

}  // namespace devservice
