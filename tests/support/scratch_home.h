#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace norvane::test {

// Moves this test process's home to a fresh temporary directory for as long as it lives, so
// the per-user directories (the application-support directory among them) start empty and
// never meet the files of another test process running at the same time.
class ScratchHome {
public:
    ScratchHome() : previous_(qgetenv("HOME")) { qputenv("HOME", dir_.path().toLocal8Bit()); }
    ~ScratchHome() { qputenv("HOME", previous_); }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    QString path() const { return dir_.path(); }

private:
    QByteArray previous_;
    QTemporaryDir dir_;
};

}  // namespace norvane::test
