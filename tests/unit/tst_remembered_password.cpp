// The remembered password replaced after a password change, with a secure store that answers
// later, as the desktop's keyring does: the wait inside the check for a remembered password
// once crashed the client.
#include "core/async.h"
#include "platform/linux/sodium_data_protection.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/fakes/memory_secure_store.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"

#include <QTest>
#include <QTimer>

using namespace norvane;
using namespace norvane::test;

namespace {
// Answers every read from the event loop, never at once.
class LateSecureStore : public QObject, public MemorySecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        QTimer later;
        later.setSingleShot(true);
        SignalWait answered(&later, &QTimer::timeout);
        later.start(0);
        co_await answered;
        co_return co_await MemorySecureStore::read(key);
    }
};
}  // namespace

class RememberedPasswordTest : public QObject {
    Q_OBJECT

private slots:
    void replaced_data() {
        QTest::addColumn<bool>("remembered");
        QTest::newRow("a remembered password") << true;
        QTest::newRow("none remembered") << false;
    }

    void replaced() {
        QFETCH(bool, remembered);
        ScratchHome home;
        TestClient client([](Platform& platform) {
            auto store = std::make_unique<LateSecureStore>();
            platform.dataProtection = std::make_unique<SodiumDataProtection>(*store);
            platform.secureStore = std::move(store);
        });
        ApiService& api = client->api;
        if (remembered) {
            awaitTask(api.saveCredential(QStringLiteral("password"), "temporary-1"));
        }

        awaitTask(LoginScreen::replaceRememberedPassword(api, QStringLiteral("changed-22")));
        QCOMPARE(awaitTask(api.getCredential(QStringLiteral("password"))),
                 remembered ? std::optional<QString>(QStringLiteral("changed-22")) : std::nullopt);
    }
};

QTEST_MAIN(RememberedPasswordTest)
#include "tst_remembered_password.moc"
