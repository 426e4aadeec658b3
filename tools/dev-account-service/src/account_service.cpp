/*
 * Serves a development account backend over HTTP on a QAbstractHttpServer. Each request is copied
 * into a ServiceRequest, matched by path against a fault taken from m_faults, answered through
 * route, and written as a hand-built HTTP/1.1 response that closes the connection. route
 * dispatches by path and method to login, bearer-token API calls, config download, signup and
 * checkout pages, and loopback-only admin routes. m_store holds accounts, sessions, plans,
 * products and checkouts. m_tunnels is seeded with every stored product at construction and gets
 * each product a completed checkout creates. Faults posted to /admin/faults can delay, drop or
 * rewrite the reply to a matching path.
 */
#include "account_service.h"

#include <QHttpServerRequest>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QPointer>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpSocket>
#include <QTimer>
#include <algorithm>
#include <stdexcept>

namespace devservice {

namespace {

// The tail after these prefixes is an id or token. getConfig and checkout take it with
// mid(prefix.size()), so "/checkout/abc" gives "abc", and loggablePath replaces it with an
// ellipsis in the log.
const QString kConfigPrefix = QStringLiteral("/get-config/");
const QString kCheckoutPrefix = QStringLiteral("/checkout/");

// Any status not listed, such as a fault status of 418, gets the placeholder phrase, so its status
// line reads "HTTP/1.1 418 Status".
QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 500:
            return "Internal Server Error";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Fault bodies are encoded the way their Content-Type claims, so a client sees what a
// misconfigured server would really send.
QByteArray encodeForContentType(const QString& text, const QByteArray& contentType) {
    // Captures the charset value, optionally quoted, up to a quote, semicolon or blank;
    // "text/plain; charset=\"ISO-8859-1\"" gives ISO-8859-1, lowered to iso-8859-1 below.
    static const QRegularExpression kCharset(QStringLiteral("charset\\s*=\\s*\"?([^\";\\s]+)"),
                                             QRegularExpression::CaseInsensitiveOption);
    const QString charset = kCharset.match(QString::fromLatin1(contentType)).captured(1).toLower();
    static const QStringList kLatin1Names = {QStringLiteral("latin1"), QStringLiteral("latin-1"),
                                             QStringLiteral("iso-8859-1"),
                                             QStringLiteral("iso8859-1"), QStringLiteral("l1")};
    // Only these aliases give Latin-1 bytes, and characters outside Latin-1 cannot survive
    // toLatin1; any other charset, or none at all, gives UTF-8.
    if (kLatin1Names.contains(charset)) {
        return text.toLatin1();
    }
    return text.toUtf8();
}

// Used for an htmlError fault, so a client expecting JSON gets a generic HTML error page instead.
QByteArray htmlErrorPage(int status) {
    return QStringLiteral(
               "<!DOCTYPE html>\n<html><head><title>%1 %2</title></head>"
               "<body><h1>%1 %2</h1><p>The server could not answer.</p></body></html>\n")
        .arg(status)
        .arg(QString::fromLatin1(reasonPhrase(status)))
        .toUtf8();
}

// Invalid JSON, an empty body, or a top-level array or scalar all give nullopt, which callers turn
// into badBody's 400.
std::optional<QJsonObject> jsonBody(const ServiceRequest& request) {
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    if (!document.isObject()) {
        return std::nullopt;
    }
    return document.object();
}

ServiceReply badBody() {
    return ServiceReply::error(400, QStringLiteral("Request body must be a JSON object"));
}

// Always two decimals: 9.5 becomes "9.50" and 12 becomes "12.00".
QString formatPrice(double amount) { return QString::number(amount, 'f', 2); }

}  // namespace

// Every factory leaves closeWithoutAnswer false; only answer sets it, for a closeEarly fault.
ServiceReply ServiceReply::json(const QJsonObject& object, int status) {
    return {status, "application/json", QJsonDocument(object).toJson(QJsonDocument::Compact),
            false};
}

ServiceReply ServiceReply::error(int status, const QString& message) {
    return json({{QStringLiteral("error"), message}}, status);
}

// Only the title is escaped here; bodyHtml goes in as given, so callers escape any user or store
// text they embed, as signup and checkout do.
ServiceReply ServiceReply::html(const QString& title, const QString& bodyHtml, int status) {
    const QString page = QStringLiteral(
                             "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                             "<title>%1</title><style>body{font-family:sans-serif;max-width:32em;"
                             "margin:3em auto;padding:0 1em}</style></head><body>\n<h1>%1</h1>\n%2"
                             "\n</body></html>\n")
                             .arg(title.toHtmlEscaped(), bodyHtml);
    return {status, "text/html; charset=utf-8", page.toUtf8(), false};
}

ServiceReply ServiceReply::text(const QString& text, int status) {
    return {status, "text/plain; charset=utf-8", text.toUtf8(), false};
}

// m_tunnels reads servers and tunnel settings from m_store's data, not from the moved-from
// argument, and the loop registers every product that already exists so its configuration can be
// served.
AccountService::AccountService(ServiceData data, QObject* parent)
    : QAbstractHttpServer(parent),
      m_store(std::move(data)),
      m_tunnels(m_store.data().servers, m_store.data().tunnel) {
    for (const ProductEntry& product : m_store.data().products) {
        m_tunnels.addProduct(product);
    }
}

// m_tls only changes the scheme origin() puts in checkout links; links made before this call keep
// http.
void AccountService::useTls(const QSslCertificate& certificate, const QSslKey& privateKey) {
    sslSetup(certificate, privateKey);
    m_tls = true;
}

// "/get-config/abc" logs as "/get-config/…", while the bare prefix "/checkout/" logs unchanged
// because the path must be longer than the prefix.
QString AccountService::loggablePath(const QString& path) {
    for (const QString& prefix : {kConfigPrefix, kCheckoutPrefix}) {
        if (path.startsWith(prefix) && path.size() > prefix.size()) {
            return prefix + QChar(0x2026);
        }
    }
    return path;
}

bool AccountService::isLoopback(const QHostAddress& address) {
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(ipv4).isLoopback() : address.isLoopback();
}

// The request is copied because answer may run later from a timer. The method is the Method enum
// key uppercased, e.g. Get becomes "GET". Only Authorization and Host are kept, matched
// case-insensitively, with a repeated header's last value winning. Returning true claims every
// request.
bool AccountService::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    ServiceRequest copy;
    copy.method = QString::fromLatin1(QMetaEnum::fromType<QHttpServerRequest::Method>().valueToKey(
                                          static_cast<int>(request.method())))
                      .toUpper();
    copy.path = request.url().path();
    copy.query = request.query();
    copy.body = request.body();
    copy.peer = request.remoteAddress();
    for (const auto& [name, value] : request.headers()) {
        const QByteArray lower = name.toLower();
        if (lower == "authorization") {
            copy.authorization = value;
        } else if (lower == "host") {
            copy.host = value;
        }
    }

    // Admin routes stay reachable while faults are set, or a test could not clear them.
    std::optional<Fault> fault;
    // Admin paths never consume a fault, so a pending fault for "/admin/faults" cannot block
    // clearing it.
    if (!copy.path.startsWith(QLatin1String("/admin/"))) {
        fault = m_faults.take(copy.path);
    }
    // The timer uses the socket as its context, so it is dropped if the socket is destroyed first;
    // the QPointer guard also skips answering a socket deleted in the meantime. The request and
    // fault are captured by value.
    if (fault && fault->delayMs > 0) {
        QPointer<QTcpSocket> guarded(socket);
        QTimer::singleShot(fault->delayMs, socket, [this, guarded, copy, fault] {
            if (guarded) {
                answer(guarded, copy, fault);
            }
        });
    } else {
        // A zero or negative delay answers at once, with or without a fault.
        answer(socket, copy, fault);
    }
    return true;
}

void AccountService::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    // handleRequest takes every request; this only satisfies the base class.
    socket->disconnectFromHost();
}

// A closeEarly fault skips route entirely. Otherwise route runs, and any std::exception becomes a
// 500 JSON error. Fault overrides then apply in order: HTML page, status, content type, body.
void AccountService::answer(QTcpSocket* socket, const ServiceRequest& request,
                            const std::optional<Fault>& fault) {
    ServiceReply reply;
    if (fault && fault->closeEarly) {
        reply.closeWithoutAnswer = true;
    } else {
        try {
            reply = route(request);
        } catch (const std::exception& error) {
            qWarning().noquote() << "Internal error:" << error.what();
            reply = ServiceReply::error(500, QStringLiteral("Internal server error"));
        }
    }
    if (fault && !reply.closeWithoutAnswer) {
        if (fault->htmlError) {
            // htmlError with status 0 gives a 502 Bad Gateway page; with status 503 it gives a 503
            // page.
            reply.status = fault->status != 0 ? fault->status : 502;
            reply.contentType = "text/html; charset=utf-8";
            reply.body = htmlErrorPage(reply.status);
        }
        if (fault->status != 0) {
            reply.status = fault->status;
        }
        if (fault->contentType) {
            reply.contentType = fault->contentType->toLatin1();
        }
        // The body is encoded after the content type is settled, so a fault setting "text/plain;
        // charset=latin1" with body "é" sends the single byte 0xE9.
        if (fault->body) {
            reply.body = encodeForContentType(*fault->body, reply.contentType);
        }
    }

    // Logged as method, masked path and status, or "closed" when no answer is written.
    qInfo().noquote() << request.method << loggablePath(request.path)
                      << (reply.closeWithoutAnswer ? QStringLiteral("closed")
                                                   : QString::number(reply.status));
    // Content-Length counts the body bytes, and "Connection: close" matches the disconnect that
    // follows every reply.
    if (!reply.closeWithoutAnswer) {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' +
                          reasonPhrase(reply.status) + "\r\n";
        if (!reply.contentType.isEmpty()) {
            head += "Content-Type: " + reply.contentType + "\r\n";
        }
        head += "Content-Length: " + QByteArray::number(reply.body.size()) +
                "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
        socket->write(head + reply.body);
    }
    // Runs for closed and answered requests alike; disconnectFromHost lets pending writes go out
    // before the socket closes.
    socket->disconnectFromHost();
}

QString AccountService::origin(const ServiceRequest& request) {
    const QString scheme = m_tls ? QStringLiteral("https") : QStringLiteral("http");
    QString authority = QString::fromLatin1(request.host);
    if (authority.isEmpty()) {
        authority = QStringLiteral("127.0.0.1:%1").arg(serverPorts().value(0));
    }
    return scheme + QStringLiteral("://") + authority;
}

// Admin and prefix routes are checked before exact paths; checkout, signup and admin check the
// method themselves.
ServiceReply AccountService::route(const ServiceRequest& request) {
    const QString& path = request.path;
    const bool get = request.method == QLatin1String("GET");
    const bool post = request.method == QLatin1String("POST");

    if (path.startsWith(QLatin1String("/admin/"))) {
        return admin(request);
    }
    if (path.startsWith(kConfigPrefix)) {
        return get ? getConfig(request) : ServiceReply::error(405, QStringLiteral("Use GET"));
    }
    if (path.startsWith(kCheckoutPrefix)) {
        return checkout(request);
    }
    if (path == QLatin1String("/signup")) {
        return signup(request);
    }
    if (path == QLatin1String("/ip") && get) {
        bool mapped = false;
        const quint32 ipv4 = request.peer.toIPv4Address(&mapped);
        const QHostAddress peer = mapped ? QHostAddress(ipv4) : request.peer;
        return ServiceReply::text(peer.toString() + QLatin1Char('\n'));
    }
    if (path == QLatin1String("/api/login") && post) {
        return login(request);
    }

    // Routes that need a session token. Any method and path pair not in this table, including a
    // known path with the wrong method, is answered 404 before the token is looked at.
    struct BearerRoute {
        const char* method;
        const char* path;
    };
    static const BearerRoute kBearerRoutes[] = {
        {"POST", "/api/change-password"}, {"GET", "/api/products"},
        {"GET", "/api/servers"},          {"GET", "/api/plans"},
        {"POST", "/api/subscribe"},       {"POST", "/api/renew-request"},
    };
    const bool bearerRoute = std::any_of(
        std::begin(kBearerRoutes), std::end(kBearerRoutes), [&](const BearerRoute& candidate) {
            return request.method == QLatin1String(candidate.method) &&
                   path == QLatin1String(candidate.path);
        });
    if (!bearerRoute) {
        return ServiceReply::error(404, QStringLiteral("Not found"));
    }

    static const QByteArray kBearer = "Bearer ";
    // The token is the rest of the header after the case-sensitive "Bearer " prefix; a missing
    // prefix or a token the store does not know gives 401.
    const std::optional<QString> email = request.authorization.startsWith(kBearer)
                                             ? m_store.accountForToken(QString::fromLatin1(
                                                   request.authorization.mid(kBearer.size())))
                                             : std::nullopt;
    if (!email) {
        return ServiceReply::error(401, QStringLiteral("Not signed in or session expired"));
    }
    if (path == QLatin1String("/api/change-password")) {
        return changePassword(request, *email);
    }
    if (path == QLatin1String("/api/products")) {
        return ServiceReply::json({{QStringLiteral("products"), m_store.productsOf(*email)}});
    }
    if (path == QLatin1String("/api/servers")) {
        return ServiceReply::json({{QStringLiteral("servers"), m_store.servers()}});
    }
    if (path == QLatin1String("/api/plans")) {
        return ServiceReply::json({{QStringLiteral("plans"), m_store.plans()}});
    }
    if (path == QLatin1String("/api/subscribe")) {
        return subscribe(request, *email);
    }
    // The one bearer route left is POST /api/renew-request.
    return renewRequest(request, *email);
}

ServiceReply AccountService::login(const ServiceRequest& request) {
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body) {
        return badBody();
    }
    const QJsonValue email = body->value(QLatin1String("email"));
    const QJsonValue password = body->value(QLatin1String("password"));
    // Both fields must be JSON strings; a number or null password is a 400, not a failed sign-in.
    if (!email.isString() || !password.isString()) {
        return ServiceReply::error(400, QStringLiteral("Email and password are required"));
    }
    const std::optional<AccountStore::Session> session =
        m_store.signIn(email.toString(), password.toString());
    if (!session) {
        return ServiceReply::error(401, QStringLiteral("Invalid email or password"));
    }
    // The reply echoes the email exactly as the client sent it.
    return ServiceReply::json({
        {QStringLiteral("token"), session->token},
        {QStringLiteral("password_changed"), session->passwordChanged},
        {QStringLiteral("email"), email.toString()},
    });
}

ServiceReply AccountService::changePassword(const ServiceRequest& request, const QString& email) {
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body) {
        return badBody();
    }
    const QJsonValue newPassword = body->value(QLatin1String("new_password"));
    // A non-string new_password gets the same 400 shape as a password the store rejects: success
    // false plus an error message.
    const std::optional<QString> problem =
        newPassword.isString() ? m_store.changePassword(email, newPassword.toString())
                               : QStringLiteral("A new password is required");
    if (problem) {
        return ServiceReply::json(
            {{QStringLiteral("success"), false}, {QStringLiteral("error"), *problem}}, 400);
    }
    return ServiceReply::json({{QStringLiteral("success"), true}});
}

ServiceReply AccountService::subscribe(const ServiceRequest& request, const QString& email) {
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body) {
        return badBody();
    }
    // A missing or non-string plan_key becomes an empty key and is looked up like any other.
    const QString planKey = body->value(QLatin1String("plan_key")).toString();
    const PlanEntry* plan = m_store.plan(planKey);
    if (plan == nullptr) {
        return ServiceReply::error(400, QStringLiteral("Unknown plan"));
    }
    const QString id = m_store.startCheckout(email, planKey);
    return ServiceReply::json({
        {QStringLiteral("checkout_url"), origin(request) + kCheckoutPrefix + id},
        {QStringLiteral("has_trial"), plan->record.value(QLatin1String("has_trial")).toBool()},
        {QStringLiteral("trial_days"), plan->record.value(QLatin1String("trial_days")).toInt()},
    });
}

ServiceReply AccountService::renewRequest(const ServiceRequest& request, const QString& email) {
    const std::optional<QJsonObject> body = jsonBody(request);
    if (!body) {
        return badBody();
    }
    const QJsonValue id = body->value(QLatin1String("product_id"));
    // JSON numbers are doubles, so a string id such as "7" is refused here; the reply body and
    // status come from the store.
    if (!id.isDouble()) {
        return ServiceReply::error(400, QStringLiteral("product_id must be a number"));
    }
    const AccountStore::Renewal renewal = m_store.requestRenewal(email, id.toInteger());
    return ServiceReply::json(renewal.reply, renewal.status);
}

ServiceReply AccountService::getConfig(const ServiceRequest& request) {
    const QString token = request.path.mid(kConfigPrefix.size());
    const ProductEntry* product = m_store.productByConfigToken(token);
    if (product == nullptr) {
        return ServiceReply::error(404, QStringLiteral("Unknown configuration"));
    }
    QString serverKey = request.query.queryItemValue(QStringLiteral("server"));
    // An empty or "default" server falls back to the product's default only when the product has
    // no key by that literal name; with keys {"fra","ams"} and default "fra", "?server=default"
    // selects "fra", while "xyz" is kept and fails below.
    if ((serverKey.isEmpty() || serverKey == QLatin1String("default")) &&
        !product->serverKeys.contains(serverKey)) {
        serverKey = product->defaultServerKey;
    }
    // Membership is checked again after the fallback, so a default key missing from serverKeys
    // also gives 404.
    const std::optional<QString> config = product->serverKeys.contains(serverKey)
                                              ? m_tunnels.configText(token, serverKey)
                                              : std::nullopt;
    if (!config) {
        return ServiceReply::error(404, QStringLiteral("Unknown server for this configuration"));
    }
    return ServiceReply::text(*config);
}

ServiceReply AccountService::signup(const ServiceRequest& request) {
    static const QString kForm = QStringLiteral(
        "<form method=\"post\">"
        "<p><label>E-mail <input name=\"email\" type=\"email\" required></label></p>"
        "<p><label>Password <input name=\"password\" type=\"password\" required></label></p>"
        "<p><button type=\"submit\">Create account</button></p></form>");
    const QString title = QStringLiteral("Create a Norvane account");
    if (request.method == QLatin1String("GET")) {
        return ServiceReply::html(title, kForm);
    }
    if (request.method != QLatin1String("POST")) {
        return ServiceReply::error(405, QStringLiteral("Use GET or POST"));
    }
    // Browsers send form fields with '+' for a blank, which QUrlQuery leaves alone.
    QByteArray form = request.body;
    form.replace('+', ' ');
    const QUrlQuery fields(QString::fromUtf8(form));
    const QString email = fields.queryItemValue(QStringLiteral("email"), QUrl::FullyDecoded);
    const QString password = fields.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    // A rejected account shows the escaped problem above a fresh form, with status 400.
    if (const std::optional<QString> problem = m_store.createAccount(email, password)) {
        return ServiceReply::html(
            title, QStringLiteral("<p>%1</p>").arg(problem->toHtmlEscaped()) + kForm, 400);
    }
    // The email is shown trimmed and escaped.
    return ServiceReply::html(QStringLiteral("Account created"),
                              QStringLiteral("<p>You can now sign in to Norvane VPN as %1.</p>")
                                  .arg(email.trimmed().toHtmlEscaped()));
}

ServiceReply AccountService::checkout(const ServiceRequest& request) {
    const QString id = request.path.mid(kCheckoutPrefix.size());
    const AccountStore::Checkout* pending = m_store.checkout(id);
    // An unknown checkout id, or one whose plan is gone, gets the same 404 page.
    const PlanEntry* plan = pending != nullptr ? m_store.plan(pending->planKey) : nullptr;
    if (plan == nullptr) {
        return ServiceReply::html(QStringLiteral("Checkout not found"),
                                  QStringLiteral("<p>This checkout link is not valid.</p>"), 404);
    }
    const QJsonObject& offer = plan->record;
    // A plan without a label is shown by its plan key.
    const QString label = offer.value(QLatin1String("label")).toString(plan->planKey);
    const QString title = QStringLiteral("Norvane checkout: %1").arg(label);

    // POST completes the checkout before any other method check, then registers the new product
    // with m_tunnels so its configuration can be served right away.
    if (request.method == QLatin1String("POST")) {
        const ProductEntry* product = m_store.completeCheckout(id);
        if (product == nullptr) {
            return ServiceReply::html(title, QStringLiteral("<p>The account is gone.</p>"), 404);
        }
        m_tunnels.addProduct(*product);
        return ServiceReply::html(
            QStringLiteral("Payment received"),
            QStringLiteral("<p>%1 is now on your account. Return to Norvane VPN to use it.</p>")
                .arg(label.toHtmlEscaped()));
    }
    // Methods other than GET and POST are refused only after the checkout and plan lookups, so an
    // unknown id still gets the 404 page.
    if (request.method != QLatin1String("GET")) {
        return ServiceReply::error(405, QStringLiteral("Use GET or POST"));
    }
    // A GET on a paid checkout shows a notice instead of the payment form.
    if (pending->productId) {
        return ServiceReply::html(title, QStringLiteral("<p>This checkout is paid already.</p>"));
    }
    // The price comes from the plan's "amounts" field; a missing or non-number value shows as
    // 0.00.
    QString details = QStringLiteral("<p>CA$%1 per month.</p>")
                          .arg(formatPrice(offer.value(QLatin1String("amounts")).toDouble()));
    if (offer.value(QLatin1String("has_trial")).toBool()) {
        details += QStringLiteral("<p>Starts with a %1-day free trial.</p>")
                       .arg(offer.value(QLatin1String("trial_days")).toInt());
    }
    return ServiceReply::html(
        title, details + QStringLiteral("<p>Development service: no card is charged.</p>"
                                        "<form method=\"post\"><button type=\"submit\">"
                                        "Confirm payment</button></form>"));
}

// The loopback check comes first, so a remote peer gets 403 even for admin paths that do not
// exist.
ServiceReply AccountService::admin(const ServiceRequest& request) {
    if (!isLoopback(request.peer)) {
        return ServiceReply::error(403, QStringLiteral("Admin routes answer loopback peers only"));
    }
    if (request.path == QLatin1String("/admin/peers") && request.method == QLatin1String("GET")) {
        return ServiceReply::json(m_tunnels.peers());
    }
    if (request.path != QLatin1String("/admin/faults")) {
        return ServiceReply::error(404, QStringLiteral("Not found"));
    }
    // DELETE clears every fault, POST adds one parsed by Fault::fromJson, and GET changes nothing;
    // each of them returns the current fault list.
    if (request.method == QLatin1String("DELETE")) {
        m_faults.clear();
    } else if (request.method == QLatin1String("POST")) {
        const std::optional<QJsonObject> body = jsonBody(request);
        if (!body) {
            return badBody();
        }
        try {
            m_faults.set(Fault::fromJson(*body));
        } catch (const std::invalid_argument& error) {
            return ServiceReply::error(400, QString::fromUtf8(error.what()));
        }
    } else if (request.method != QLatin1String("GET")) {
        return ServiceReply::error(405, QStringLiteral("Use GET, POST or DELETE"));
    }
    return ServiceReply::json({{QStringLiteral("faults"), m_faults.toJson()}});
}

}  // namespace devservice
