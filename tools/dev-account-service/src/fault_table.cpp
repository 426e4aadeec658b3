/*
 * Parses admin JSON into Fault records, rejecting bad field types with std::invalid_argument, and
 * keeps them at most one per route. take picks the fault with the longest route that is equal to,
 * or a path prefix of, the request path. It returns a copy and counts one use, dropping the fault
 * when its last counted use is taken. Faults with remaining at -1 stay until set replaces them or
 * clear runs.
 */
#include "fault_table.h"

#include <stdexcept>

namespace devservice {

namespace {

// Matching follows segments, not characters. "/api" matches "/api" and "/api/x" but not "/apix". A
// route with a trailing slash, such as "/get-config/", matches only deeper paths, apart from the
// exact path itself.
bool routeMatches(const QString& route, const QString& path) {
    if (path == route) {
        return true;
    }
    const QString prefix = route.endsWith(QLatin1Char('/')) ? route : route + QLatin1Char('/');
    return path.startsWith(prefix);
}

int nonNegativeInt(const QJsonObject& json, const char* key, int fallback) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return fallback;
    }
    // toInt gives 0 for a non-integer double, so 2.5 fails the equality test. Values above 1e9 are
    // rejected before they could overflow an int.
    if (!value.isDouble() || value.toDouble() < 0 || value.toDouble() > 1e9 ||
        value.toDouble() != static_cast<double>(value.toInt())) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be a non-negative integer");
    }
    return value.toInt();
}

bool flag(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isUndefined() && !value.isNull() && !value.isBool()) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be a boolean");
    }
    // Missing or null fields read as false.
    return value.toBool(false);
}

std::optional<QString> optionalText(const QJsonObject& json, const char* key) {
    const QJsonValue value = json.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    if (!value.isString()) {
        throw std::invalid_argument(std::string("\"") + key + "\" must be a text");
    }
    return value.toString();
}

}  // namespace

Fault Fault::fromJson(const QJsonObject& json) {
    Fault fault;
    fault.route = json.value(QLatin1String("route")).toString();
    if (!fault.route.startsWith(QLatin1Char('/'))) {
        throw std::invalid_argument("\"route\" must be a path starting with /");
    }
    fault.delayMs = nonNegativeInt(json, "delay_ms", 0);
    fault.status = nonNegativeInt(json, "status", 0);
    // 0 means the route's own status is kept. Any other value must be between 100 and 599.
    if (fault.status != 0 && (fault.status < 100 || fault.status > 599)) {
        throw std::invalid_argument("\"status\" must be an HTTP status code");
    }
    fault.htmlError = flag(json, "html_error");
    fault.closeEarly = flag(json, "close_early");
    fault.contentType = optionalText(json, "content_type");
    fault.body = optionalText(json, "body");
    if (json.contains(QLatin1String("times"))) {
        // A null "times" gives -1, which means unlimited. Only an explicit 0 is rejected.
        fault.remaining = nonNegativeInt(json, "times", -1);
        if (fault.remaining == 0) {
            throw std::invalid_argument("\"times\" must be at least 1");
        }
    }
    return fault;
}

QJsonObject Fault::toJson() const {
    QJsonObject json{
        {QStringLiteral("route"), route},
        {QStringLiteral("delay_ms"), delayMs},
        {QStringLiteral("html_error"), htmlError},
        {QStringLiteral("close_early"), closeEarly},
    };
    if (status != 0) {
        json[QStringLiteral("status")] = status;
    }
    if (contentType) {
        json[QStringLiteral("content_type")] = *contentType;
    }
    if (body) {
        json[QStringLiteral("body")] = *body;
    }
    // Unlimited faults leave out "times", so reading this output back in again yields remaining
    // -1.
    if (remaining >= 0) {
        json[QStringLiteral("times")] = remaining;
    }
    return json;
}

void FaultTable::set(const Fault& fault) {
    // At most one fault exists per exact route text. "/a" and "/a/" are different texts and can
    // therefore both be present.
    m_faults.removeIf([&](const Fault& existing) { return existing.route == fault.route; });
    m_faults.append(fault);
}

void FaultTable::clear() { m_faults.clear(); }

std::optional<Fault> FaultTable::take(const QString& path) {
    qsizetype best = -1;
    for (qsizetype i = 0; i < m_faults.size(); ++i) {
        if (routeMatches(m_faults[i].route, path) &&
            (best < 0 || m_faults[i].route.size() > m_faults[best].route.size())) {
            best = i;
        }
    }
    if (best < 0) {
        return std::nullopt;
    }
    // The copy is taken before the decrement, so the caller sees the count that was in force for
    // this use.
    const Fault fault = m_faults[best];
    // A remaining of -1 is never decremented. For example, a fault with remaining 2 is returned
    // twice and removed on the second take.
    if (fault.remaining > 0 && --m_faults[best].remaining == 0) {
        m_faults.removeAt(best);
    }
    return fault;
}

QJsonArray FaultTable::toJson() const {
    QJsonArray list;
    for (const Fault& fault : m_faults) {
        list.append(fault.toJson());
    }
    return list;
}

}  // namespace devservice
