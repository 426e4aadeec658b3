// The system's secret store for real (run under scripts/with-keyring): the session-token entry,
// and a protected value that cannot be read back once its key is gone from the store.
#include "core/app_paths.h"
#include "core/errors.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/sodium_data_protection.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/scratch_home.h"
#include "support/secret_service.h"
#include "support/test_environment.h"
#include "support/unit_account.h"

#include <QFile>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
// The tests' own service name, so a run on a desktop never touches the client's real entries.
const QString kTestService = QStringLiteral("norvane-test");
}  // namespace

class SecretStoreTest : public QObject {
    Q_OBJECT

private:
    KeychainSecureStore store_{kTestService};

    // A run of the client whose values are protected with a key kept in the system's store;
    // `protection` is set to that protection.
    std::unique_ptr<TestClient> clientRun(SodiumDataProtection*& protection) {
        return std::make_unique<TestClient>([&](Platform& platform) {
            protection = replaceWith(platform.dataProtection,
                                     std::make_unique<SodiumDataProtection>(store_));
        });
    }

private slots:
    void initTestCase() {
        const QString unreachable = secretServiceUnreachable(store_);
        if (!unreachable.isEmpty()) QSKIP(qPrintable(unreachable));
    }

    void sessionTokenEntryRoundTrip() { checkSessionTokenRoundTrip(store_); }

    void protectedValueNeedsItsKey() {
        ScratchHome home;
        awaitTask(store_.remove(SodiumDataProtection::kKeyEntry));
        SodiumDataProtection* protection = nullptr;
        auto client = clientRun(protection);
        awaitTask((*client)->api.saveCredential("password", "Hunter2-secret"));
        QCOMPARE(awaitTask((*client)->api.getCredential("password")),
                 std::optional<QString>("Hunter2-secret"));
        QFile file(appSupportDirectory() + "/password.cred");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray sealed = file.readAll();
        QVERIFY(!sealed.contains("Hunter2-secret"));

        // Another run of the client finds the key gone from the secret store.
        awaitTask(store_.remove(SodiumDataProtection::kKeyEntry));
        SodiumDataProtection* nextRun = nullptr;
        auto nextClient = clientRun(nextRun);
        QCOMPARE(awaitTask(nextRun->unprotect(sealed)), std::nullopt);
        LogCapture log;
        QCOMPARE(awaitTask((*nextClient)->api.getCredential("password")), std::nullopt);
        QCOMPARE(log.lines,
                 QStringList{"Error reading credential password: FormatError: malformed UTF-8"});

        // Nor does a key made afresh open it.
        awaitTask(nextRun->protect("new key"));
        QVERIFY(awaitTask(store_.read(SodiumDataProtection::kKeyEntry)).has_value());
        QCOMPARE(awaitTask(nextRun->unprotect(sealed)), std::nullopt);
        awaitTask(store_.remove(SodiumDataProtection::kKeyEntry));
    }
};

QTEST_GUILESS_MAIN(SecretStoreTest)
#include "tst_secret_store.moc"
