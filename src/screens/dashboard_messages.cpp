/*
 * Shows transient messages one at a time. show appends to the queue and starts a message only when
 * none is on screen. A single-shot timer ends each message after timings().snackDuration. dismiss,
 * whether called or fired by the timer, brings up the next message or clears the display, and
 * emits changed either way.
 */
#include "screens/dashboard_messages.h"

#include "core/timings.h"

namespace norvane {

MessageQueue::MessageQueue(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &MessageQueue::dismiss);
}

void MessageQueue::show(const QString& text, Kind kind) {
    queue_.append({text, kind});
    // An empty current text is what marks the display as free, so a queued message starts here
    // only when nothing is shown and no timer runs.
    if (!timer_.isActive() && current_.text.isEmpty()) showNext();
}

void MessageQueue::showNext() {
    current_ = queue_.takeFirst();
    emit changed();
    timer_.start(timings().snackDuration);
}

void MessageQueue::dismiss() {
    timer_.stop();
    if (!queue_.isEmpty()) {
        showNext();
    } else if (!current_.text.isEmpty()) {
        current_ = {};
        emit changed();
    }
}

QString MessageQueue::kind() const {
    if (current_.text.isEmpty()) return {};
    return current_.kind == Kind::Error ? QStringLiteral("error") : QStringLiteral("info");
}

QStringList MessageQueue::pending() const {
    QStringList texts;
    for (const Message& message : queue_) texts.append(message.text);
    return texts;
}

}  // namespace norvane
