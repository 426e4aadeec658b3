/*
 * Reads, writes and deletes text secrets in the system keychain by running one QtKeychain job per
 * call and awaiting its finished signal. Every error other than a missing entry goes through fail.
 * fail logs the store's own message and then throws StoreUnavailable with a text for the user: the
 * platform's explanation when it gives one, else one of three fixed texts chosen by error code. A
 * missing entry reads as nothing and deletes as success.
 */
#include "platform/keychain_secure_store.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"

#include <qt6keychain/keychain.h>

namespace norvane {
namespace {

// Runs a prepared job to its end; the job is released with deleteLater(), so the caller can still
// read its results. The wait is made before the start: a job may finish inside start().
template <class Job>
QCoro::Task<Job*> runJob(Job* job) {
    // Turning auto-delete off keeps the job alive past finished, so the caller can still read
    // error() and textData(); deleteLater frees it on a later event-loop pass.
    job->setAutoDelete(false);
    SignalWait finished(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
    job->deleteLater();
    co_return job;
}

const QString kNoStore = QStringLiteral(
    "No secure store is available to keep your session in. Install and start one (on Linux a "
    "keyring such as GNOME Keyring or KWallet), then sign in again.");
const QString kRefused = QStringLiteral(
    "Norvane VPN was not allowed to use your keyring. Unlock it and allow access when your "
    "desktop asks, then sign in again.");
const QString kStoreFailed = QStringLiteral(
    "Could not save your session in the system's secure store. Please unlock your keyring and "
    "try again.");

}  // namespace

QCoro::Task<> KeychainSecureStore::fail(int code, QString detail) {
    logLine(QStringLiteral("Secure store error: ") + detail);
    QString text;
    // An empty explanation falls through to the code-based text below.
    if (explain_) text = co_await explain_();
    if (text.isEmpty()) {
        switch (code) {
            case QKeychain::NoBackendAvailable:
            case QKeychain::NotImplemented:
                text = kNoStore;
                break;
            case QKeychain::AccessDenied:
            case QKeychain::AccessDeniedByUser:
                text = kRefused;
                break;
            default:
                text = kStoreFailed;
        }
    }
    throw StoreUnavailable(text, QStringLiteral("Secure store error: ") + detail);
}

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    co_await runJob(job);
    // A key never written is not a failure: it reads as nothing.
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) co_await fail(job->error(), job->errorString());
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError) co_await fail(job->error(), job->errorString());
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    co_await runJob(job);
    // Removing an absent key counts as done, so remove can be repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        co_await fail(job->error(), job->errorString());
    }
}

}  // namespace norvane
