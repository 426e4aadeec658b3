// One client per user session: a later copy hands over to the running one and ends.
#include "app/single_instance.h"
#include "platform/platform.h"
#include "support/fakes/fake_window_control.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace norvane;
using namespace norvane::test;

namespace {
// A name of this test process's own, so that runs side by side do not meet.
QString uniqueName() {
    // The process id keeps parallel runs apart, and the counter gives every call within one run a
    // fresh name.
    static int counter = 0;
    return QStringLiteral("norvane-test-%1-%2")
        .arg(QCoreApplication::applicationPid())
        .arg(++counter);
}

// What a copy that crashed leaves behind: the socket file, with nobody listening on it.
bool leaveStaleSocket(const QString& name) {
    // The path is made in the temporary directory under the bare name. The takeover test expects
    // SingleInstance to find the stale file there.
    const QByteArray path = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + name);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // sun_path must also hold the terminating NUL, which the zeroed address already supplies, so a
    // path that fills it exactly is refused.
    if (path.size() >= int(sizeof(address.sun_path))) return false;
    memcpy(address.sun_path, path.constData(), path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    // bind creates the socket file. Closing the descriptor without unlinking leaves the file on
    // disk with nobody listening.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    // Succeeds only if the bind worked and the file is still there.
    return bound && QFile::exists(QString::fromLocal8Bit(path));
}
}  // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void laterCopyShowsTheRunningOneAndEnds() {
        const QString name = uniqueName();
        LogCapture log;
        SingleInstance first(name);
        QSignalSpy shows(&first, &SingleInstance::showRequested);
        // The first claim wins and does not ask itself to show.
        QVERIFY(first.claim());
        QCOMPARE(shows.size(), 0);

        SingleInstance second(name);
        // A later claim fails. The running copy's showRequested comes only after the event loop
        // runs, hence the QTRY.
        QVERIFY(!second.claim());
        QTRY_COMPARE(shows.size(), 1);

        SingleInstance third(name);
        QVERIFY(!third.claim());
        QTRY_COMPARE(shows.size(), 2);
        // A normal handover logs nothing.
        QVERIFY(log.lines.isEmpty());
    }

    void copyAfterANormalEndRuns() {
        const QString name = uniqueName();
        {
            // Destroying the first copy at the end of this block frees the name, so the next claim
            // succeeds without any handover.
            SingleInstance first(name);
            QVERIFY(first.claim());
        }
        SingleInstance next(name);
        QSignalSpy shows(&next, &SingleInstance::showRequested);
        QVERIFY(next.claim());
        QCOMPARE(shows.size(), 0);
    }

    void socketOfACrashedCopyIsTakenOver() {
        const QString name = uniqueName();
        // The stale file must not be taken as a live copy: the claim still succeeds, and nothing
        // is logged.
        QVERIFY(leaveStaleSocket(name));
        LogCapture log;
        SingleInstance first(name);
        QSignalSpy shows(&first, &SingleInstance::showRequested);
        QVERIFY(first.claim());
        QVERIFY(log.lines.isEmpty());

        // And it is really served again: the next copy hands over.
        SingleInstance second(name);
        QVERIFY(!second.claim());
        QTRY_COMPARE(shows.size(), 1);
    }

    void nameLiesWhereOnlyTheUserCanWrite() {
        const QString name = SingleInstance::userServerName();
        // The socket's directory must be the runtime location, owned by this user.
        const QFileInfo directory(QFileInfo(name).absolutePath());
        QCOMPARE(directory.absoluteFilePath(),
                 QFileInfo(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                     .absoluteFilePath());
        QCOMPARE(directory.ownerId(), uint(::getuid()));
        constexpr QFileDevice::Permissions groupOrOther =
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
        // No read, write or execute bit for group or others may be set.
        QCOMPARE(directory.permissions() & groupOrOther, QFileDevice::Permissions());
    }

    void withoutAPrivateDirectoryTheCopyRunsAlone() {
        LogCapture log;
        // An empty name stands for no private directory: the copy claims anyway and logs exactly
        // one error line.
        SingleInstance instance{QString()};
        QVERIFY(instance.claim());
        QCOMPARE(log.lines, QStringList{"Single instance error: no private runtime directory"});
    }
};

QTEST_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
