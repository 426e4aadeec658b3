#pragma once

#include <QString>
#include <QStringList>

namespace norvane {

// Makes files already written and renamed in place durable, in one go rather than one sync per
// file: after it returns, a crash of the machine loses none of them. Defined once per platform
// directory. Best effort: a failure is answered as false and the files stay as they are.
bool flushToDisk(const QString& directory, const QStringList& files);

}  // namespace norvane
