#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace devservice {

// A misbehaviour the service is told to show on a route, for client tests and manual trials.
struct Fault {
    QString route;  // "/api/products"; "/get-config" or "/get-config/" also covers every token
    int delayMs = 0;
    int status = 0;  // 0 keeps the route's own status
    bool htmlError = false;
    std::optional<QString> contentType;  // replaces the header; an empty text sends none
    std::optional<QString> body;         // replaces the body, encoded in the declared charset
    bool closeEarly = false;             // close the connection without an answer
    int remaining = -1;                  // answers still affected; -1 until cleared

    // Reads the admin JSON form ({"route": ..., "delay_ms": ..., "status": ..., "html_error": ...,
    // "content_type": ..., "body": ..., "close_early": ..., "times": ...}). Throws
    // std::invalid_argument with a message for the caller.
    static Fault fromJson(const QJsonObject& json);
    QJsonObject toJson() const;
};

class FaultTable {
public:
    // Replaces any fault on the same route.
    void set(const Fault& fault);
    void clear();

    // The fault for a request path, counting one use of it. The longest matching route wins.
    std::optional<Fault> take(const QString& path);

    QJsonArray toJson() const;

private:
    QList<Fault> m_faults;
};

}  // namespace devservice
