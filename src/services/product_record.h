#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

namespace norvane {

// The product records the rest of the client reads, made from the service's "products" list in
// its order: each a copy of its element with "type", "product_type", "type_display",
// "server_display", "is_expired" (against `now`) and "available_servers" set. The list is only
// read. Throws TypeError at the first element that is not an object, whose type is not a text,
// or whose "expiry_date" is neither a text nor nothing.
QJsonArray normalisedProducts(const QJsonArray& elements, const QDateTime& now);

}  // namespace norvane
