// One event, one console line: line breaks inside a logged value are written escaped.
#include "core/log.h"
#include "support/test_environment.h"

#include <QTest>

using namespace norvane;
using namespace norvane::test;

class LogLineTest : public QObject {
    Q_OBJECT

private slots:
    // Each row pairs the text given to logLine with the single line the capture must then hold;
    // real line feeds and carriage returns come out as a backslash followed by n or r.
    void lineBreaksAreEscaped_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("written");
        QTest::newRow("plain") << "Load error: refused"
                               << "Load error: refused";
        QTest::newRow("a tool's multi-line error")
            << "Delete rule: exit=1 out= err=Error: No such file\nnft list\r\n"
            << "Delete rule: exit=1 out= err=Error: No such file\\nnft list\\r\\n";
        // The input already holds a backslash followed by n, and it is written unchanged, so only
        // real line breaks are escaped and existing backslashes are not doubled.
        QTest::newRow("backslashes stay as they are") << "path C:\\n"
                                                      << "path C:\\n";
    }
    void lineBreaksAreEscaped() {
        QFETCH(QString, line);
        QFETCH(QString, written);
        LogCapture log;
        logLine(line);
        QCOMPARE(log.lines, QStringList{written});
    }
};

QTEST_MAIN(LogLineTest)
#include "tst_log_line.moc"
