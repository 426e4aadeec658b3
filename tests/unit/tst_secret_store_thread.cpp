// The system's secret store run on a thread of its own, for real (run under scripts/with-keyring),
// as the client runs it. QtKeychain queues every job of a process on the thread of its first job,
// so this program uses the store from that thread alone.
#include "platform/keychain_secure_store.h"
#include "platform/threaded_secure_store.h"
#include "support/secret_service.h"

#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
// The tests' own service name, so a run on a desktop never touches the client's real entries.
const QString kTestService = QStringLiteral("norvane-test");
}  // namespace

class SecretStoreThreadTest : public QObject {
    Q_OBJECT

private:
    ThreadedSecureStore store_{[] { return std::make_unique<KeychainSecureStore>(kTestService); }};

private slots:
    void initTestCase() {
        const QString unreachable = secretServiceUnreachable(store_);
        if (!unreachable.isEmpty()) QSKIP(qPrintable(unreachable));
    }

    void sessionTokenEntryRoundTrip() { checkSessionTokenRoundTrip(store_); }
};

QTEST_MAIN(SecretStoreThreadTest)
#include "tst_secret_store_thread.moc"
