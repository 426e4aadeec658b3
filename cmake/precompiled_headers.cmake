# Precompiled headers: nearly every source of the client and its tests starts with the same Qt
# and QCoro headers, which cost more to read than most of our own code. They are compiled once
# per target that owns them (norvane_core for every layer of the client, and norvane_test_support
# for every test) and reused.
# The lists hold only headers of libraries; our own headers change too often to be worth it.
# A source that forgets an include still fails where it matters: scripts/test-windows checks
# every source on its own, without these headers.
option(NORVANE_PRECOMPILED_HEADERS "Precompile the Qt and QCoro headers" ON)

set(NORVANE_PCH_HEADERS
    <QByteArray> <QDir> <QFile> <QHash> <QJsonArray> <QJsonDocument> <QJsonObject> <QList>
    <QObject> <QPointer> <QString> <QStringList> <QTimer> <QUrl>
    <QtQml/qqmlregistration.h> <QtQml/QQmlEngine>
    <QCoroTask> <QCoroSignal> <QCoroTimer>
    <chrono> <functional> <memory> <optional> <string> <vector>)
set(NORVANE_TEST_PCH_HEADERS ${NORVANE_PCH_HEADERS} <QTest> <QSignalSpy> <QTemporaryDir>)

# norvane_precompile_headers(<target> <headers>...): <target> compiles and owns the headers.
function(norvane_precompile_headers target)
    if(NORVANE_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
endfunction()

# norvane_reuse_precompiled_headers(<target> <owner>): <target> compiles with the same flags and
# definitions as <owner> and uses its precompiled headers instead of compiling its own.
function(norvane_reuse_precompiled_headers target owner)
    if(NORVANE_PRECOMPILED_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${owner})
    endif()
endfunction()
