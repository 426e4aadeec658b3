// Per-user data protection: the sealed format of the Linux protection, what cannot be
// unprotected, the key's life in the secret store, and the system-call adapter of Windows.
#include "core/errors.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/windows/windows_data_protection.h"
#include "support/await_task.h"
#include "support/test_environment.h"

#include <QTest>

#include <QCoroTimer>

#include <chrono>

using namespace norvane;
using namespace norvane::test;
using namespace std::chrono_literals;

namespace {
// A secret store that, like the real one, answers only after a pass of the event loop.
class SlowSecureStore : public MemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await QCoro::sleepFor(1ms);
        co_return co_await MemorySecureStore::read(key);
    }
    QCoro::Task<> write(QString key, QString value) override {
        co_await QCoro::sleepFor(1ms);
        co_await MemorySecureStore::write(key, value);
    }
};

QByteArray sealWithNewKey(const QByteArray& plain) {
    MemorySecureStore otherStore;
    SodiumDataProtection other(otherStore);
    return awaitTask(other.protect(plain));
}
}  // namespace

class DataProtectionTest : public QObject {
    Q_OBJECT

private slots:
    void sealsAndOpens_data() {
        QTest::addColumn<QByteArray>("plain");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("Hunter2-secret");
        QTest::newRow("binary with NUL") << QByteArray("\x00\xff\x01\x80", 4);
    }
    void sealsAndOpens() {
        QFETCH(QByteArray, plain);
        MemorySecureStore store;
        SodiumDataProtection protection(store);
        const QByteArray sealed = awaitTask(protection.protect(plain));
        QVERIFY(sealed.startsWith(SodiumDataProtection::kMarker));
        QCOMPARE(SodiumDataProtection::kMarker.size(), 6);
        if (!plain.isEmpty()) QVERIFY(!sealed.contains(plain));
        QVERIFY(awaitTask(protection.protect(plain)) != sealed);  // a fresh nonce every time
        QCOMPARE(awaitTask(protection.unprotect(sealed)), std::optional(plain));
        // The key was made on first use and kept in the secret store for the next run.
        const QByteArray key =
            QByteArray::fromBase64(store.entries.value(SodiumDataProtection::kKeyEntry).toLatin1());
        QCOMPARE(key.size(), 32);
        SodiumDataProtection nextRun(store);
        QCOMPARE(awaitTask(nextRun.unprotect(sealed)), std::optional(plain));
    }

    void answersNothingForWhatItCannotOpen_data() {
        QTest::addColumn<QByteArray>("data");
        const QByteArray marker = SodiumDataProtection::kMarker;
        QTest::newRow("plain text") << QByteArray("me@example.com");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("marker alone") << marker;
        QTest::newRow("marker and a short tail") << marker + QByteArray(39, 'x');
        QTest::newRow("sealed under another key") << sealWithNewKey("Hunter2-secret");
    }
    void answersNothingForWhatItCannotOpen() {
        QFETCH(QByteArray, data);
        MemorySecureStore store;
        SodiumDataProtection protection(store);
        awaitTask(protection.protect("make the key"));
        QCOMPARE(awaitTask(protection.unprotect(data)), std::nullopt);
    }

    void alteredBytesAnswerNothing() {
        MemorySecureStore store;
        SodiumDataProtection protection(store);
        const QByteArray sealed = awaitTask(protection.protect("Hunter2-secret"));
        // Every byte after the marker is covered: nonce, tag and text.
        for (qsizetype i = SodiumDataProtection::kMarker.size(); i < sealed.size(); ++i) {
            QByteArray altered = sealed;
            altered[i] = char(altered[i] ^ 0x01);
            QVERIFY2(!awaitTask(protection.unprotect(altered)), qPrintable(QString::number(i)));
        }
        QVERIFY(!awaitTask(protection.unprotect(sealed.chopped(1))));
    }

    void withoutItsKeyNothingOpens() {
        MemorySecureStore store;
        const QByteArray sealed = awaitTask(SodiumDataProtection(store).protect("Hunter2-secret"));

        store.entries.remove(SodiumDataProtection::kKeyEntry);
        SodiumDataProtection keyRemoved(store);
        QCOMPARE(awaitTask(keyRemoved.unprotect(sealed)), std::nullopt);
        QVERIFY(store.entries.isEmpty());  // unprotecting never makes a key

        store.entries.insert(SodiumDataProtection::kKeyEntry, "ZGFtYWdlZA==");
        SodiumDataProtection keyDamaged(store);
        QCOMPARE(awaitTask(keyDamaged.unprotect(sealed)), std::nullopt);
    }

    void firstUsesSideBySideShareOneKey() {
        SlowSecureStore store;
        SodiumDataProtection protection(store);
        auto first = protection.protect("first");
        auto second = protection.protect("second");
        const QByteArray sealedFirst = awaitTask(std::move(first));
        const QByteArray sealedSecond = awaitTask(std::move(second));
        SodiumDataProtection nextRun(store);
        QCOMPARE(awaitTask(nextRun.unprotect(sealedFirst)), std::optional<QByteArray>("first"));
        QCOMPARE(awaitTask(nextRun.unprotect(sealedSecond)), std::optional<QByteArray>("second"));
    }

    void unreachableSecretStoreFails() {
        MemorySecureStore store;
        const QByteArray sealed = awaitTask(SodiumDataProtection(store).protect("x"));
        store.failWith = QStringLiteral("Secure store error: locked");
        SodiumDataProtection protection(store);
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(protection.protect("y")));
        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(protection.unprotect(sealed)));
        // Bytes that were never sealed need no key at all.
        QCOMPARE(awaitTask(protection.unprotect("plain")), std::nullopt);
    }

    void windowsAdapterMapsTheSystemCalls() {
        QString lastError;
        auto sealCall = [](const std::string& in, std::string& out, std::string& error) {
            if (in == "refuse") {
                error = "The system refused";
                return false;
            }
            out = "sealed:" + in;
            return true;
        };
        auto openCall = [](const std::string& in, std::string& out, std::string& error) {
            if (in.rfind("sealed:", 0) != 0) {
                error = "The data is invalid";
                return false;
            }
            out = in.substr(7);
            return true;
        };
        WindowsDataProtection protection(sealCall, openCall);
        const QByteArray binary("a\x00b", 3);
        QCOMPARE(awaitTask(protection.protect(binary)), QByteArray("sealed:") + binary);
        QCOMPARE(awaitTask(protection.unprotect(QByteArray("sealed:") + binary)),
                 std::optional(binary));
        QCOMPARE(awaitTask(protection.unprotect("plain text")), std::nullopt);
        try {
            awaitTask(protection.protect("refuse"));
        } catch (const Error& error) {
            lastError = error.text();
        }
        QCOMPARE(lastError, QStringLiteral("Data protection error: The system refused"));
    }
};

QTEST_GUILESS_MAIN(DataProtectionTest)
#include "tst_data_protection.moc"
