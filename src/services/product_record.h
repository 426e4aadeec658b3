#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QJsonValue>

namespace norvane {

// The product record the rest of the client reads, made from one element of the service's
// "products" list: a copy of the element with "type", "product_type", "type_display",
// "server_display", "is_expired" (against `now`) and "available_servers" set. The element is
// only read. Throws TypeError when the element is not an object, its type is not a text, or its
// "expiry_date" is neither a text nor nothing.
QJsonObject normalisedProduct(const QJsonValue& element, const QDateTime& now);

}  // namespace norvane
