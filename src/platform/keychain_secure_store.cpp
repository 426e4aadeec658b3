#include "platform/keychain_secure_store.h"

#include "core/async.h"
#include "core/errors.h"

#include <qt6keychain/keychain.h>

namespace norvane {
namespace {

// Runs a prepared job to its end; the job is released with deleteLater(), so the caller can still
// read its results. The wait is made before the start: a job may finish inside start().
template <class Job>
QCoro::Task<Job*> runJob(Job* job) {
    job->setAutoDelete(false);
    SignalWait finished(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
    job->deleteLater();
    co_return job;
}

Error storeError(const QKeychain::Job* job) {
    return Error(QStringLiteral("Secure store error: ") + job->errorString());
}

}  // namespace

QCoro::Task<std::optional<QString>> KeychainSecureStore::read(QString key) {
    auto* job = new QKeychain::ReadPasswordJob(service_);
    job->setKey(key);
    co_await runJob(job);
    if (job->error() == QKeychain::EntryNotFound) co_return std::nullopt;
    if (job->error() != QKeychain::NoError) throw storeError(job);
    co_return job->textData();
}

QCoro::Task<> KeychainSecureStore::write(QString key, QString value) {
    auto* job = new QKeychain::WritePasswordJob(service_);
    job->setKey(key);
    job->setTextData(value);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError) throw storeError(job);
}

QCoro::Task<> KeychainSecureStore::remove(QString key) {
    auto* job = new QKeychain::DeletePasswordJob(service_);
    job->setKey(key);
    co_await runJob(job);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        throw storeError(job);
    }
}

}  // namespace norvane
