#pragma once

#include <QByteArray>
#include <QString>

#include <exception>
#include <utility>

namespace norvane {

// Every failure that crosses a service boundary. text() is exactly what a log line or the user
// sees after the line's prefix.
class Error : public std::exception {
public:
    explicit Error(QString text);
    const QString& text() const { return text_; }
    const char* what() const noexcept override { return utf8_.constData(); }

private:
    QString text_;
    QByteArray utf8_;
};

// No complete reply within the request time limit.
class TimeoutError : public Error {
    using Error::Error;
};
// The HTTP client's own failures: refused, unresolved, TLS, closed early.
class NetworkError : public Error {
    using Error::Error;
};
// A reply larger than the client takes; it was aborted while it arrived.
class ReplyTooLargeError : public NetworkError {
    using NetworkError::NetworkError;
};
// Undecodable bytes or text that is not JSON.
class FormatError : public Error {
    using Error::Error;
};
// A value of the wrong JSON type.
class TypeError : public Error {
    using Error::Error;
};
// The system refused a privilege that the operation needs.
class PermissionError : public Error {
    using Error::Error;
};

// A list request answered with a status other than 2xx: its body is not the list.
class StatusError : public Error {
public:
    StatusError(int status, QString text) : Error(std::move(text)), status_(status) {}
    int status() const { return status_; }

private:
    int status_;
};

// An error the client raises itself: its text is "Exception: " followed by the message.
Error clientError(const QString& message);

// The text of any caught exception, for log lines and messages.
QString errorText(const std::exception& error);

}  // namespace norvane
