// The secure store run on a thread of its own: each call runs there, and its answer or failure
// comes back to the caller's thread as the store gave it.
#include "core/errors.h"
#include "platform/threaded_secure_store.h"
#include "support/await_task.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <QTest>

#include <QCoroSignal>

using namespace norvane;
using namespace norvane::test;

namespace {

// Holds a read of the key "held" until released.
class Gate : public QObject {
    Q_OBJECT
signals:
    void released();
};

// What the inner store saw, written on its thread and read by the test.
struct Seen {
    QMutex mutex;
    QSet<QThread*> threads;
    Gate* gate = nullptr;

    void record() {
        const QMutexLocker locked(&mutex);
        threads.insert(QThread::currentThread());
    }
};

// Keeps entries in memory; keys starting with "locked" fail as a store out of reach, keys
// starting with "bad" fail as an error of that entry.
class InnerStore : public SecureStore {
public:
    explicit InnerStore(Seen& seen) : seen_(seen) {
        seen_.record();
        seen_.gate = new Gate;  // on the store's thread, like everything the store makes
    }
    ~InnerStore() override {
        delete seen_.gate;
        seen_.gate = nullptr;
    }
    QCoro::Task<std::optional<QString>> read(QString key) override {
        seen_.record();
        failFor(key);
        if (key == QLatin1String("held")) co_await qCoro(seen_.gate, &Gate::released);
        co_return entries_.contains(key) ? std::optional(entries_.value(key)) : std::nullopt;
    }
    QCoro::Task<> write(QString key, QString value) override {
        seen_.record();
        failFor(key);
        entries_.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override {
        seen_.record();
        failFor(key);
        entries_.remove(key);
        co_return;
    }

private:
    static void failFor(const QString& key) {
        if (key.startsWith(QLatin1String("locked"))) {
            throw StoreUnavailable(QStringLiteral("Unlock your keyring"),
                                   QStringLiteral("Secure store error: locked"));
        }
        if (key.startsWith(QLatin1String("bad"))) throw Error(QStringLiteral("Bad entry"));
    }

    Seen& seen_;
    QHash<QString, QString> entries_;
};

}  // namespace

class ThreadedSecureStoreTest : public QObject {
    Q_OBJECT

private:
    Seen seen_;
    std::unique_ptr<ThreadedSecureStore> store_;

private slots:
    void init() {
        seen_.threads.clear();
        store_ = std::make_unique<ThreadedSecureStore>(
            [this] { return std::make_unique<InnerStore>(seen_); });
    }
    void cleanup() { store_.reset(); }

    void callsRunOnTheStoresThreadAndAnswerOnTheCallers() {
        QThread* caller = QThread::currentThread();
        awaitTask(store_->write("token", "t-1"));
        QCOMPARE(awaitTask(store_->read("token")), std::optional<QString>("t-1"));
        QCOMPARE(QThread::currentThread(), caller);
        QCOMPARE(awaitTask(store_->read("other")), std::nullopt);
        awaitTask(store_->remove("token"));
        QCOMPARE(awaitTask(store_->read("token")), std::nullopt);
        // Made and used on one thread, never the caller's.
        QCOMPARE(seen_.threads.size(), 1);
        QVERIFY(!seen_.threads.contains(caller));
    }

    void failuresArriveAsThrown_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("unavailable");
        QTest::addColumn<QString>("text");
        for (const char* operation : {"read", "write", "remove"}) {
            QTest::addRow("%s, store out of reach", operation)
                << operation << "locked-token" << true << "Unlock your keyring";
            QTest::addRow("%s, error of the entry", operation)
                << operation << "bad-token" << false << "Bad entry";
        }
    }
    void failuresArriveAsThrown() {
        QFETCH(QString, operation);
        QFETCH(QString, key);
        QFETCH(bool, unavailable);
        QFETCH(QString, text);
        try {
            if (operation == "read") awaitTask(store_->read(key));
            if (operation == "write") awaitTask(store_->write(key, "value"));
            if (operation == "remove") awaitTask(store_->remove(key));
            QFAIL("no failure");
        } catch (const StoreUnavailable& error) {
            QVERIFY(unavailable);
            QCOMPARE(error.text(), text);
            QCOMPARE(error.detail(), QStringLiteral("Secure store error: locked"));
        } catch (const Error& error) {
            QVERIFY(!unavailable);
            QCOMPARE(error.text(), text);
        }
    }

    // A call that waits on the store does not hold up the others.
    void callsOverlap() {
        awaitTask(store_->write("held", "h"));
        awaitTask(store_->write("token", "t"));
        std::optional<QString> held;
        bool heldDone = false;
        auto readHeld = [&]() -> QCoro::Task<> {
            held = co_await store_->read("held");
            heldDone = true;
        };
        QCoro::Task<> waiting = readHeld();
        QCOMPARE(awaitTask(store_->read("token")), std::optional<QString>("t"));
        QVERIFY(!heldDone);
        QMetaObject::invokeMethod(seen_.gate, [gate = seen_.gate] { emit gate->released(); });
        QTRY_VERIFY(heldDone);
        QCOMPARE(held, std::optional<QString>("h"));
    }
};

QTEST_MAIN(ThreadedSecureStoreTest)
#include "tst_threaded_secure_store.moc"
