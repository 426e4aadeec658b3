// The credential store: one protected "{name}.cred" file per stored value, failures as log lines.
#include "core/app_paths.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/fakes/fake_data_protection.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace norvane;
using namespace norvane::test;

namespace {
// The path where the store is expected to keep a value: for "password" it is the app support
// directory plus "/password.cred". fileIsProtectedAndPrivate checks it against
// ApiService::_credFile.
QString credPath(const QString& name) { return appSupportDirectory() + "/" + name + ".cred"; }

// Writes the bytes as they are, bypassing the store, to plant files the store must then read. A
// failed open ends only this helper, recording the failure.
void writeRaw(const QString& name, const QByteArray& bytes) {
    QFile file(credPath(name));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray readRaw(const QString& name) {
    QFile file(credPath(name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Owner, group and other bits (Qt adds "user" bits for whoever asks).
QFile::Permissions modeBits(const QString& path) {
    // The user bits are masked out, so the result can be compared with owner bits alone.
    return QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
}

// Puts a non-empty directory where the value's file belongs: no file operation can succeed.
void blockWithDirectory(const QString& name) { QVERIFY(QDir().mkpath(credPath(name) + "/inside")); }
}  // namespace

// Each test function gets a fresh scratch home and client, so no .cred file carries over between
// tests.
class CredentialStoreTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<TestClient> client_;
    // Taken from the client's fakes in init, so it is used only while client_ exists. Setting
    // failWith on it makes protect and unprotect fail.
    FakeDataProtection* protection_ = nullptr;

    // TestClient's operator-> reaches the wrapped client, whose api is the store under test.
    ApiService& api() { return (*client_)->api; }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        client_ = std::make_unique<TestClient>();
        protection_ = client_->fakes.protection;
    }
    void cleanup() {
        // The client ends before the scratch home it writes into.
        client_.reset();
        home_.reset();
    }

    void savedValueReadsBack_data() {
        QTest::addColumn<QString>("value");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::newRow("e-mail") << "me@example.com" << std::optional<QString>("me@example.com");
        QTest::newRow("non-ASCII text") << "pässwörd ✓" << std::optional<QString>("pässwörd ✓");
        QTest::newRow("inner and outer spaces kept") << " a b " << std::optional<QString>(" a b ");
        // Numbers are stored as their text, which is how connected_product_id is saved.
        QTest::newRow("product id 42 as text")
            << QString::number(42) << std::optional<QString>("42");
        // An empty value is still written, as the protected form of zero bytes, but reading it
        // gives nothing.
        QTest::newRow("empty text reads as nothing") << "" << std::optional<QString>();
    }
    void savedValueReadsBack() {
        QFETCH(QString, value);
        QFETCH(std::optional<QString>, expected);
        // A capture made inside the test collects only the lines of this save and read; it must
        // stay empty on success.
        LogCapture log;
        awaitTask(api().saveCredential("connected_product_id", value));
        // The file holds exactly the protected UTF-8 bytes: no header, no line end.
        const QByteArray stored = readRaw("connected_product_id");
        // Unprotecting the raw file must give the UTF-8 of the value itself, even for the empty
        // row where getCredential answers nothing.
        QCOMPARE(awaitTask(protection_->unprotect(stored)), std::optional(value.toUtf8()));
        QCOMPARE(awaitTask(api().getCredential("connected_product_id")), expected);
        QVERIFY(log.lines.isEmpty());
    }

    void fileIsProtectedAndPrivate() {
        awaitTask(api().saveCredential("password", "Hunter2-secret"));
        const QString path = credPath("password");
        // _credFile reports the same path with the platform's separators.
        QCOMPARE(ApiService::_credFile("password"), QDir::toNativeSeparators(path));
        // The plain secret must not appear anywhere in the stored bytes.
        QVERIFY(!readRaw("password").contains("Hunter2-secret"));
        // Only the owner may read and write the file; the directory also grants the owner the
        // execute bit, so it can be entered.
        QCOMPARE(modeBits(path), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(modeBits(appSupportDirectory()),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Nothing else is left beside it (no index, no temporary file).
        QCOMPARE(QDir(appSupportDirectory()).entryList(QDir::Files), QStringList{"password.cred"});
    }

    // A second save replaces the first value in the same file rather than adding to it.
    void savingAgainKeepsOnlyTheLastValue() {
        awaitTask(api().saveCredential("email", "first@example.com"));
        awaitTask(api().saveCredential("email", "second@example.com"));
        QCOMPARE(awaitTask(api().getCredential("email")),
                 std::optional<QString>("second@example.com"));
    }

    void readsFilesAsTheyAre_data() {
        QTest::addColumn<std::optional<QByteArray>>("file");
        QTest::addColumn<std::optional<QString>>("expected");
        QTest::addColumn<QStringList>("logLines");
        // A missing file is the usual "not stored" case, so it gives nothing and logs nothing.
        QTest::newRow("no file: nothing, silently")
            << std::optional<QByteArray>() << std::optional<QString>() << QStringList{};
        // Bytes without the fake's marker are taken as plain UTF-8 text, so older unprotected
        // files still read.
        QTest::newRow("unprotected UTF-8 text")
            << std::optional<QByteArray>("caf\xc3\xa9@example.com")
            << std::optional<QString>("café@example.com") << QStringList{};
        QTest::newRow("empty unprotected file")
            << std::optional<QByteArray>("") << std::optional<QString>() << QStringList{};
        // Bytes that are neither marked nor valid UTF-8 give nothing and one FormatError line.
        QTest::newRow("neither protected nor UTF-8")
            << std::optional<QByteArray>("\xff\xfe\x80garbage") << std::optional<QString>()
            << QStringList{"Error reading credential email: FormatError: malformed UTF-8"};
        // The explicit length 2 is needed because the literal starts with a zero byte, which would
        // otherwise end it at length zero.
        QTest::newRow("protected bytes that are not UTF-8")
            << std::optional<QByteArray>(FakeDataProtection::marker() + QByteArray("\x00\x7f", 2))
            << std::optional<QString>()
            << QStringList{"Error reading credential email: FormatError: malformed UTF-8"};
    }
    void readsFilesAsTheyAre() {
        QFETCH(std::optional<QByteArray>, file);
        QFETCH(std::optional<QString>, expected);
        QFETCH(QStringList, logLines);
        // The no-file row plants nothing.
        if (file) writeRaw("email", *file);
        // Made after the file is planted, so only the read's own lines are compared.
        LogCapture log;
        QCOMPARE(awaitTask(api().getCredential("email")), expected);
        QCOMPARE(log.lines, logLines);
    }

    // The second delete meets a missing file and must stay silent, just like the first.
    void deleteRemovesTheFileAndIgnoresAMissingOne() {
        awaitTask(api().saveCredential("connected_server_key", "de-fra-1"));
        LogCapture log;
        awaitTask(api().deleteCredential("connected_server_key"));
        QVERIFY(!QFile::exists(credPath("connected_server_key")));
        QCOMPARE(awaitTask(api().getCredential("connected_server_key")), std::nullopt);
        awaitTask(api().deleteCredential("connected_server_key"));
        QVERIFY(log.lines.isEmpty());
    }

    // Only the start of each line is compared, since what follows "Cannot write " and the like is
    // not fixed here.
    void failuresBecomeOneLogLine_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("protectionFails");
        QTest::addColumn<QString>("expectedPrefix");
        QTest::newRow("save, protection fails")
            << "save" << true << "Error saving credential password: Protection locked";
        QTest::newRow("save, file system fails")
            << "save" << false << "Error saving credential password: Cannot write ";
        QTest::newRow("read, protection fails")
            << "read" << true << "Error reading credential password: Protection locked";
        QTest::newRow("read, file system fails")
            << "read" << false << "Error reading credential password: Cannot read ";
        QTest::newRow("delete, file system fails")
            << "delete" << false << "Error deleting credential password: Cannot delete ";
    }
    void failuresBecomeOneLogLine() {
        QFETCH(QString, operation);
        QFETCH(bool, protectionFails);
        QFETCH(QString, expectedPrefix);
        // The fake fails on protection. A marked file is planted so that a read reaches the
        // unprotect step instead of ending as "no file".
        if (protectionFails) {
            protection_->failWith = "Protection locked";
            writeRaw("password", FakeDataProtection::marker() + "x");
        } else {
            // A non-empty directory sits at the file's path, so the write, read and delete all
            // fail in the file system.
            blockWithDirectory("password");
        }
        LogCapture log;
        if (operation == "save") {
            awaitTask(api().saveCredential("password", "Hunter2-secret"));
        } else if (operation == "read") {
            QCOMPARE(awaitTask(api().getCredential("password")), std::nullopt);
        } else {
            awaitTask(api().deleteCredential("password"));
        }
        // A failure gives exactly one line, and the secret being saved never appears in it.
        QCOMPARE(log.lines.size(), 1);
        QVERIFY2(log.lines.first().startsWith(expectedPrefix), qPrintable(log.lines.first()));
        QVERIFY(!log.lines.first().contains("Hunter2-secret"));
    }

    // Each row names a value whose file would leave the support directory or have no name of its
    // own: empty, dot, dot dot, and names with either separator.
    void namesThatLeaveTheDirectoryAreRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("empty") << "";
        QTest::newRow("dot") << ".";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("parent path") << "../escape";
        QTest::newRow("backslash") << "..\\escape";
        QTest::newRow("nested") << "sub/escape";
    }
    void namesThatLeaveTheDirectoryAreRefused() {
        QFETCH(QString, name);
        // The directory above the support directory, where "../escape" would have put its file.
        const QString parent = QFileInfo(appSupportDirectory()).path();
        LogCapture log;
        awaitTask(api().saveCredential(name, "value"));
        QCOMPARE(awaitTask(api().getCredential(name)), std::nullopt);
        awaitTask(api().deleteCredential(name));
        // Each of the three operations refuses the name and logs one line, in the order save,
        // read, delete.
        QCOMPARE(log.lines,
                 QStringList({"Error saving credential " + name + ": Invalid credential name",
                              "Error reading credential " + name + ": Invalid credential name",
                              "Error deleting credential " + name + ": Invalid credential name"}));
        // Nothing was written above the support directory.
        QVERIFY(!QFile::exists(parent + "/escape.cred"));
        // Nothing was created inside it either; directories count too, so a "sub" directory made
        // for "sub/escape" would fail this check.
        QVERIFY(QDir(appSupportDirectory())
                    .entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)
                    .isEmpty());
    }
};

QTEST_GUILESS_MAIN(CredentialStoreTest)
#include "tst_credential_store.moc"
