// The file log: time-stamped lines beside the console, user-only files, rotation by size, the
// recent lines read back across rotated files, and a file that cannot be written.
#include "core/log.h"
#include "support/scoped_environment.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
constexpr QFileDevice::Permissions kUserReadWrite =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner;
constexpr QFileDevice::Permissions kUserOnlyDirectory = kUserReadWrite | QFileDevice::ExeOwner;

// What QFile reports as a file's mode, with the "user" bits folded into the "owner" bits Qt sets.
QFileDevice::Permissions modeOf(const QString& path) {
    return QFile::permissions(path) &
           (QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
            QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
            QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther);
}

QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
}  // namespace

class FileLogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;

private slots:
    void cleanup() { setLogFile({}); }

    void linesGoToTheConsoleAndStampedToAUserOnlyFile() {
        LogCapture console;
        const QString path = dir_.filePath(QStringLiteral("state/norvane/norvane.log"));
        setLogFile({path});
        logLine(QStringLiteral("Startup unblock error: nft exited 1"));
        logLine(QStringLiteral("Load error: é"));

        QCOMPARE(console.lines, QStringList({QStringLiteral("Startup unblock error: nft exited 1"),
                                             QStringLiteral("Load error: é")}));
        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 2);
        const QRegularExpression stamped(
            QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z Load error: é$)"));
        QVERIFY2(stamped.match(lines.at(1)).hasMatch(), qPrintable(lines.at(1)));
        QCOMPARE(modeOf(path), kUserReadWrite);
        QCOMPARE(modeOf(dir_.filePath(QStringLiteral("state/norvane"))), kUserOnlyDirectory);
    }

    void anExistingFileIsAppendedToAndNarrowed() {
        LogCapture console;
        const QString path = dir_.filePath(QStringLiteral("existing.log"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("earlier run\n");
        file.close();
        QVERIFY(
            file.setPermissions(kUserReadWrite | QFileDevice::ReadGroup | QFileDevice::ReadOther));

        setLogFile({path});
        logLine(QStringLiteral("this run"));

        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.at(0), QStringLiteral("earlier run"));
        QVERIFY(lines.at(1).endsWith(QLatin1String(" this run")));
        QCOMPARE(modeOf(path), kUserReadWrite);
    }

    void rotatesBySizeKeepingThreeOlderFiles() {
        LogCapture console;
        const QString path = dir_.filePath(QStringLiteral("rotating/norvane.log"));
        // A stamped line of "line NN" takes 33 bytes: three fit in 100, the fourth rotates.
        setLogFile({path, 100, 3});
        for (int i = 0; i < 20; ++i)
            logLine(QStringLiteral("line %1").arg(i, 2, 10, QLatin1Char('0')));

        QVERIFY(!QFile::exists(rotatedLogPath(path, 4)));
        QStringList kept;
        for (int generation = 3; generation >= 0; --generation) {
            const QString file = rotatedLogPath(path, generation);
            QVERIFY2(QFile(file).size() <= 100, qPrintable(file));
            QCOMPARE(modeOf(file), kUserReadWrite);
            kept += linesOf(file);
        }
        // 20 lines in files of three: the current file holds the last two, the three older ones
        // nine more; what went before is gone, and nothing in between was lost.
        QCOMPARE(kept.size(), 11);
        for (int i = 0; i < kept.size(); ++i) {
            QVERIFY2(
                kept.at(i).endsWith(QStringLiteral(" line %1").arg(9 + i, 2, 10, QLatin1Char('0'))),
                qPrintable(kept.at(i)));
        }

        // Read back newest last, reaching into the rotated files as far as needed.
        const QStringList recent = recentLogLines(path, 5);
        QCOMPARE(recent.size(), 5);
        QVERIFY(recent.first().endsWith(QLatin1String(" line 15")));
        QVERIFY(recent.last().endsWith(QLatin1String(" line 19")));
        QCOMPARE(recentLogLines(path, 500), kept);
    }

    void aFileThatCannotBeWrittenNeverFailsTheCaller() {
        LogCapture console;
        // The directory would have to be made inside a plain file.
        const QString blocker = dir_.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QString path = blocker + QStringLiteral("/norvane/norvane.log");
        setLogFile({path});

        logLine(QStringLiteral("first"));
        logLine(QStringLiteral("second"));

        QCOMPARE(console.lines.size(), 3);
        QCOMPARE(console.lines.at(0), QStringLiteral("first"));
        QVERIFY2(console.lines.at(1).startsWith(QStringLiteral("Log file error: ") + path + ": "),
                 qPrintable(console.lines.at(1)));
        QCOMPARE(console.lines.at(2), QStringLiteral("second"));
    }

    void defaultPathFollowsTheXdgStateDirectory_data() {
        QTest::addColumn<QByteArray>("stateHome");
        QTest::addColumn<QString>("expected");  // "~" is the home directory
        QTest::newRow("set") << QByteArray("/srv/state") << "/srv/state/norvane/norvane.log";
        QTest::newRow("unset") << QByteArray() << "~/.local/state/norvane/norvane.log";
        QTest::newRow("relative, so ignored")
            << QByteArray("state") << "~/.local/state/norvane/norvane.log";
    }

    void defaultPathFollowsTheXdgStateDirectory() {
        QFETCH(QByteArray, stateHome);
        QFETCH(QString, expected);
        ScratchHome home;
        ScopedEnvironment state("XDG_STATE_HOME", stateHome);
        QCOMPARE(defaultLogFilePath(), expected.replace(QLatin1Char('~'), QDir::homePath()));
    }
};

QTEST_GUILESS_MAIN(FileLogTest)
#include "tst_file_log.moc"
