/*
 * Keeps every account, product, plan, session and checkout in memory, starting from the loaded
 * data. Accounts are found by a case-insensitive linear scan of the account list, and products by
 * id through m_productIndex. signIn issues a random token that accountForToken later turns back
 * into the account's stored e-mail. A purchase is two calls: startCheckout records the account and
 * plan under a random id, and completeCheckout then builds the product from the plan's template,
 * appends and indexes it, and gives it to the owner.
 */
#include "account_store.h"

#include <QDateTime>

#include "crypto_helpers.h"

namespace devservice {

namespace {

// A full ISO date-time is tried first. A date-only value counts from the start of that day. Text
// that parses as neither, or a missing value, counts as not expired.
bool isExpired(const QJsonValue& expiry) {
    const QString text = expiry.toString();
    QDateTime moment = QDateTime::fromString(text, Qt::ISODate);
    if (!moment.isValid()) {
        const QDate day = QDate::fromString(text, Qt::ISODate);
        moment = day.isValid() ? day.startOfDay() : QDateTime();
    }
    // Comparing an invalid moment would give a meaningless answer, so an unreadable expiry is
    // never treated as past.
    return moment.isValid() && moment < QDateTime::currentDateTimeUtc();
}

}  // namespace

// The index is built once here and is kept current by completeCheckout. Its positions stay valid
// only because products are appended and never removed or reordered.
AccountStore::AccountStore(ServiceData data) : m_data(std::move(data)) {
    for (qsizetype i = 0; i < m_data.products.size(); ++i) {
        m_productIndex.insert(m_data.products[i].id, i);
    }
}

AccountEntry* AccountStore::account(const QString& email) {
    const QString folded = email.toCaseFolded();
    for (AccountEntry& entry : m_data.accounts) {
        if (entry.email.toCaseFolded() == folded) {
            return &entry;
        }
    }
    return nullptr;
}

// This reuses the non-const lookup, which only reads the list, so the const overload does no scan
// of its own.
const AccountEntry* AccountStore::account(const QString& email) const {
    return const_cast<AccountStore*>(this)->account(email);
}

const ProductEntry* AccountStore::product(qint64 id) const {
    const auto found = m_productIndex.constFind(id);
    return found == m_productIndex.cend() ? nullptr : &m_data.products[*found];
}

std::optional<AccountStore::Session> AccountStore::signIn(const QString& email,
                                                          const QString& password) {
    const AccountEntry* entry = account(email);
    if (entry == nullptr || !verifyPassword(entry->passwordHash, password)) {
        return std::nullopt;
    }
    // The default token is 32 random bytes, which gives 43 URL-safe characters. passwordChanged is
    // copied from the account so the caller can tell whether a first password change is still due.
    Session session{randomUrlToken(), entry->passwordChanged};
    // The stored spelling of the e-mail is kept, not the spelling typed at sign-in. No code here
    // removes or expires sessions.
    m_sessions.insert(session.token, entry->email);
    return session;
}

std::optional<QString> AccountStore::accountForToken(const QString& token) const {
    const auto found = m_sessions.constFind(token);
    if (found == m_sessions.cend()) {
        return std::nullopt;
    }
    return *found;
}

std::optional<QString> AccountStore::changePassword(const QString& email,
                                                    const QString& newPassword) {
    AccountEntry* entry = account(email);
    if (entry == nullptr) {
        return QStringLiteral("Unknown account");
    }
    // size() counts UTF-16 code units, so the minimum of 8 is a count of code units, not of
    // user-visible characters.
    if (newPassword.size() < kMinimumPasswordLength) {
        return QStringLiteral("Password must be at least %1 characters")
            .arg(kMinimumPasswordLength);
    }
    entry->passwordHash = hashPassword(newPassword);
    entry->passwordChanged = true;
    return std::nullopt;
}

std::optional<QString> AccountStore::createAccount(const QString& email, const QString& password) {
    // The only format check is the presence of '@'. The trimmed form is both the one checked for
    // duplicates and the one stored.
    const QString trimmed = email.trimmed();
    if (!trimmed.contains(QLatin1Char('@'))) {
        return QStringLiteral("Please enter an e-mail address");
    }
    if (password.size() < kMinimumPasswordLength) {
        return QStringLiteral("Password must be at least %1 characters")
            .arg(kMinimumPasswordLength);
    }
    // The duplicate check goes through account(), so it is case-insensitive as well.
    if (account(trimmed) != nullptr) {
        return QStringLiteral("An account with this e-mail address exists already");
    }
    // New accounts start with passwordChanged set to true, so they are never asked for a first
    // password change.
    m_data.accounts.append(AccountEntry{trimmed, hashPassword(password), true, {}});
    return std::nullopt;
}

// Ids with no matching product are skipped without notice. An unknown e-mail gives an empty array.
QJsonArray AccountStore::productsOf(const QString& email) const {
    QJsonArray list;
    if (const AccountEntry* entry = account(email)) {
        for (qint64 id : entry->productIds) {
            if (const ProductEntry* owned = product(id)) {
                list.append(owned->record);
            }
        }
    }
    return list;
}

QJsonArray AccountStore::servers() const {
    QJsonArray list;
    for (const ServerEntry& server : m_data.servers) {
        list.append(server.record);
    }
    return list;
}

QJsonArray AccountStore::plans() const {
    QJsonArray list;
    for (const PlanEntry& plan : m_data.plans) {
        list.append(plan.record);
    }
    return list;
}

// Plan keys are compared exactly and case-sensitively, and the first match in list order wins.
const PlanEntry* AccountStore::plan(const QString& planKey) const {
    for (const PlanEntry& entry : m_data.plans) {
        if (entry.planKey == planKey) {
            return &entry;
        }
    }
    return nullptr;
}

const ProductEntry* AccountStore::productByConfigToken(const QString& configToken) const {
    // An empty token returns nothing at once, so products that have no config token can never be
    // matched by an empty query.
    if (configToken.isEmpty()) {
        return nullptr;
    }
    for (const ProductEntry& entry : m_data.products) {
        if (entry.configToken == configToken) {
            return &entry;
        }
    }
    return nullptr;
}

QString AccountStore::startCheckout(const QString& email, const QString& planKey) {
    // 18 random bytes encode to 24 characters. Neither the plan nor the e-mail is checked here.
    const QString id = randomUrlToken(18);
    m_checkouts.insert(id, Checkout{email, planKey, std::nullopt});
    return id;
}

const AccountStore::Checkout* AccountStore::checkout(const QString& checkoutId) const {
    const auto found = m_checkouts.constFind(checkoutId);
    return found == m_checkouts.cend() ? nullptr : &*found;
}

const ProductEntry* AccountStore::completeCheckout(const QString& checkoutId) {
    const auto found = m_checkouts.find(checkoutId);
    if (found == m_checkouts.end()) {
        return nullptr;
    }
    // Once a checkout has been completed, later calls return the same product instead of buying it
    // again.
    if (found->productId) {
        return product(*found->productId);
    }
    const PlanEntry* bought = plan(found->planKey);
    AccountEntry* owner = account(found->email);
    if (bought == nullptr || owner == nullptr) {
        return nullptr;
    }
    // The new id is one more than the largest existing id. With ids 3 and 7 it is 8, and with no
    // products at all it is 1.
    qint64 nextId = 1;
    for (const ProductEntry& entry : m_data.products) {
        nextId = qMax(nextId, entry.id + 1);
    }
    const QJsonObject& offer = bought->record;
    const bool trial = offer.value(QLatin1String("has_trial")).toBool();
    // Only a plan with has_trial uses trial_days, and even then a missing trial_days falls back to
    // kPaidDays. For example, a trial plan without trial_days gets 30 days.
    const int days = trial ? offer.value(QLatin1String("trial_days")).toInt(kPaidDays) : kPaidDays;

    // The plan's template is copied. The id, token and duration are always overwritten, while
    // is_active is added only when the template does not set it.
    QJsonObject source = bought->productTemplate;
    source[QStringLiteral("id")] = nextId;
    source[QStringLiteral("config_token")] = randomUrlToken(18);
    source[QStringLiteral("expires_in_days")] = days;
    if (!source.contains(QLatin1String("is_active"))) {
        source[QStringLiteral("is_active")] = true;
    }
    // The template was checked at load time, so this cannot fail on the data's account.
    m_data.products.append(m_data.buildProduct(source, QStringLiteral("checkout")));
    // The new product is the last element, so its index entry is size() - 1.
    m_productIndex.insert(nextId, m_data.products.size() - 1);
    owner->productIds.append(nextId);
    found->productId = nextId;
    // The pointer refers into m_data.products, so a later append to that list may move the element
    // it points to.
    return &m_data.products.last();
}

// Both an unknown account and a product the account does not own produce the same 404.
AccountStore::Renewal AccountStore::requestRenewal(const QString& email, qint64 productId) const {
    const AccountEntry* entry = account(email);
    const ProductEntry* owned =
        entry != nullptr && entry->productIds.contains(productId) ? product(productId) : nullptr;
    if (owned == nullptr) {
        return {404, {{QStringLiteral("error"), QStringLiteral("Product not found")}}};
    }
    if (!isExpired(owned->record.value(QLatin1String("expiry_date")))) {
        return {400, {{QStringLiteral("error"), QStringLiteral("This product has not expired")}}};
    }
    return {200,
            {{QStringLiteral("message"),
              QStringLiteral("Renewal requested. We will e-mail you once it is done.")}}};
}

}  // namespace devservice
