#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

namespace norvane {

// The dashboard's transient messages: one shown at a time for timings().snackDuration (or until
// dismissed), the rest waiting in the order they came.
class MessageQueue : public QObject {
    Q_OBJECT

public:
    enum class Kind { Info, Error };

    explicit MessageQueue(QObject* parent = nullptr);

    void show(const QString& text, Kind kind);
    // Hides the message shown now; the next one, if any, follows.
    void dismiss();

    QString text() const { return current_.text; }
    // "info" or "error"; "" while none is shown.
    QString kind() const;
    QStringList pending() const;

signals:
    void changed();

private:
    struct Message {
        QString text;
        Kind kind = Kind::Info;
    };
    void showNext();

    QList<Message> queue_;
    Message current_;
    QTimer timer_;
};

}  // namespace norvane
