#include "platform/threaded_secure_store.h"

#include "core/async.h"
#include "core/errors.h"

#include <QCoroFuture>
#include <QPromise>

namespace norvane {
namespace {

// The promise of one call's answer. A call dropped unrun (the thread stopped first) still
// answers, with a failure, so that its caller never reads a result that is not there.
class Promise {
public:
    Promise() { promise_.start(); }
    ~Promise() {
        if (promise_.future().isFinished()) return;
        promise_.setException(std::make_exception_ptr(
            Error(QStringLiteral("Secure store error: the store was closed"))));
        promise_.finish();
    }
    Promise(const Promise&) = delete;
    Promise& operator=(const Promise&) = delete;

    QFuture<std::optional<QString>> future() { return promise_.future(); }
    void answer(std::optional<QString> value) {
        promise_.addResult(std::move(value));
        promise_.finish();
    }
    void fail(std::exception_ptr failure) {
        promise_.setException(std::move(failure));
        promise_.finish();
    }

private:
    QPromise<std::optional<QString>> promise_;
};

QCoro::Task<> settle(std::shared_ptr<Promise> promise, QCoro::Task<std::optional<QString>> call) {
    try {
        promise->answer(co_await std::move(call));
    } catch (...) {
        promise->fail(std::current_exception());
    }
}

}  // namespace

ThreadedSecureStore::ThreadedSecureStore(Make make) : home_(std::make_unique<QObject>()) {
    thread_.setObjectName(QStringLiteral("SecureStore"));
    home_->moveToThread(&thread_);
    thread_.start();
    QMetaObject::invokeMethod(home_.get(), [this, make = std::move(make)] { store_ = make(); });
}

ThreadedSecureStore::~ThreadedSecureStore() {
    thread_.quit();
    thread_.wait();
    // Nothing runs on the thread any more; calls it left suspended are never resumed.
    home_.reset();
    store_.reset();
}

QCoro::Task<std::optional<QString>> ThreadedSecureStore::onStoreThread(Operation operation,
                                                                       QString key, QString value) {
    auto promise = std::make_shared<Promise>();
    QFuture<std::optional<QString>> answer = promise->future();
    // Started on the store's thread, so that everything the store makes for the call lives there.
    QMetaObject::invokeMethod(home_.get(), [this, promise, operation, key, value] {
        detach(settle(promise, perform(*store_, operation, key, value)));
    });
    co_return co_await answer;
}

QCoro::Task<std::optional<QString>> ThreadedSecureStore::perform(SecureStore& store,
                                                                 Operation operation, QString key,
                                                                 QString value) {
    switch (operation) {
        case Operation::Read:
            co_return co_await store.read(std::move(key));
        case Operation::Write:
            co_await store.write(std::move(key), std::move(value));
            break;
        case Operation::Remove:
            co_await store.remove(std::move(key));
            break;
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> ThreadedSecureStore::read(QString key) {
    co_return co_await onStoreThread(Operation::Read, std::move(key), {});
}

QCoro::Task<> ThreadedSecureStore::write(QString key, QString value) {
    co_await onStoreThread(Operation::Write, std::move(key), std::move(value));
}

QCoro::Task<> ThreadedSecureStore::remove(QString key) {
    co_await onStoreThread(Operation::Remove, std::move(key), {});
}

}  // namespace norvane
