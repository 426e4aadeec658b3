/*
 * Gives Qt Quick text inputs an accessible interface of their own and hides password text from
 * accessibility events. installAccessibleTextInputs registers textInputFactory, which wraps each
 * QQuickTextInput in an AccessibleTextInput, and installs maskHiddenText as the update handler,
 * both once per process. AccessibleTextInput keeps no state of its own: it reads the item's QML
 * properties (text, echoMode, selection, cursorPosition, readOnly, length) on every call, counts
 * text offsets in shown characters, and writes edits as input-method commits. maskHiddenText swaps
 * the texts in insert, remove and update events from hidden fields for mask characters, then hands
 * every event to forward, which calls the handler installed before it or else Qt's default
 * delivery.
 */
#include "app/accessible_text_input.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QQuickItem>
#include <QQuickWindow>

namespace norvane {
namespace {

// Only this echoMode shows the real text; hidesText treats every other value as hidden.
constexpr int kEchoNormal = 0;  // TextInput.Normal
constexpr QChar kMask(0x2022);  // "•", what a hidden field shows for each character

bool isTextInput(const QObject* object) { return object && object->inherits("QQuickTextInput"); }

// Whether the field shows something other than its text (password echo modes).
bool hidesText(const QObject* input) { return input->property("echoMode").toInt() != kEchoNormal; }

// One mask character per UTF-16 unit, so "héllo" gives five bullets and a character written as a
// surrogate pair gives two.
QString masked(const QString& text) { return QString(text.size(), kMask); }

// The `Accessible` attached object that QML made for the item, if any.
QObject* accessibleAttached(const QQuickItem* item) {
    // Takes the first child that inherits QQuickAccessibleAttached, and null when the QML never
    // set an Accessible property on the item.
    for (QObject* child : item->children()) {
        if (child->inherits("QQuickAccessibleAttached")) return child;
    }
    return nullptr;
}

class AccessibleTextInput : public QAccessibleObject,
                            public QAccessibleTextInterface,
                            public QAccessibleEditableTextInterface,
                            public QAccessibleActionInterface {
public:
    explicit AccessibleTextInput(QQuickItem* input) : QAccessibleObject(input) {}

    // --- QAccessibleInterface ----------------------------------------------------------------

    QWindow* window() const override { return item() ? item()->window() : nullptr; }

    // The nearest ancestor that is itself accessible, as Qt Quick's own items answer; the
    // window stands for its content item.
    QAccessibleInterface* parent() const override {
        // QAccessibleObject tracks the item, so this is null once the item is destroyed; every
        // method checks it before use.
        QQuickItem* input = item();
        if (!input) return nullptr;
        QQuickWindow* win = input->window();
        // Walks up parentItem and stops at the window's content item, so that the window's
        // interface answers for the content item and for an item with no accessible ancestor.
        for (QQuickItem* up = input->parentItem(); up; up = up->parentItem()) {
            if (win && up == win->contentItem()) break;
            if (QAccessibleInterface* found = QAccessible::queryAccessibleInterface(up)) {
                return found;
            }
        }
        return win ? QAccessible::queryAccessibleInterface(win) : nullptr;
    }
    // The field is a leaf: its characters are reached through the text interface, not as child
    // interfaces.
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QString text(QAccessible::Text which) const override {
        QQuickItem* input = item();
        if (!input) return {};
        const QObject* attached = accessibleAttached(input);
        switch (which) {
            case QAccessible::Name: {
                // A non-empty accessibleLabel property wins; an empty one falls back to
                // Accessible.name, and with no attached object the empty label is returned.
                const QString label = input->property("accessibleLabel").toString();
                if (!label.isEmpty() || !attached) return label;
                return attached->property("name").toString();
            }
            case QAccessible::Description:
                return attached ? attached->property("description").toString() : QString();
            case QAccessible::Value:
                // The value is the shown text, so a hidden field reports bullets here, never its
                // real text.
                return shownText();
            default:
                return {};
        }
    }
    void setText(QAccessible::Text which, const QString& text) override {
        // Replaces the whole real text through replaceText, so read-only and disabled fields
        // refuse it as they refuse any other edit.
        if (which == QAccessible::Value) replaceText(0, realLength(), text);
    }

    QRect rect() const override {
        QQuickItem* input = item();
        if (!input || !input->window()) return {};
        return toGlobal(QRectF(0, 0, input->width(), input->height()));
    }
    QAccessible::Role role() const override { return QAccessible::EditableText; }
    QAccessible::State state() const override {
        QAccessible::State state;
        QQuickItem* input = item();
        // A destroyed item is reported only as invalid, with no other flags set.
        if (!input) {
            state.invalid = true;
            return state;
        }
        const bool readOnly = input->property("readOnly").toBool();
        state.focusable = true;
        state.focused = input->hasActiveFocus();
        state.editable = !readOnly;
        state.readOnly = readOnly;
        state.selectableText = true;
        state.passwordEdit = hidesText(input);
        state.disabled = !input->isEnabled();
        state.invisible = !input->isVisible();
        return state;
    }

    // The static_cast from this gives the address of the matching base, which differs for each
    // base under multiple inheritance.
    void* interface_cast(QAccessible::InterfaceType type) override {
        switch (type) {
            case QAccessible::TextInterface:
                return static_cast<QAccessibleTextInterface*>(this);
            case QAccessible::EditableTextInterface:
                return static_cast<QAccessibleEditableTextInterface*>(this);
            case QAccessible::ActionInterface:
                return static_cast<QAccessibleActionInterface*>(this);
            default:
                return nullptr;
        }
    }

    // --- QAccessibleTextInterface: offsets count the characters shown ---------------------------

    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        // Only selection 0 exists; start and end are zeroed first, so a bad index or a lost item
        // yields an empty 0..0 range.
        if (index != 0 || !item()) return;
        *start = item()->property("selectionStart").toInt();
        *end = item()->property("selectionEnd").toInt();
    }
    int selectionCount() const override {
        int start = 0;
        int end = 0;
        selection(0, &start, &end);
        // Equal start and end mean nothing is selected.
        return start != end ? 1 : 0;
    }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int) override {
        if (item()) QMetaObject::invokeMethod(item(), "deselect");
    }
    void setSelection(int, int start, int end) override {
        if (item()) QMetaObject::invokeMethod(item(), "select", Q_ARG(int, start), Q_ARG(int, end));
    }
    int cursorPosition() const override {
        return item() ? item()->property("cursorPosition").toInt() : 0;
    }
    void setCursorPosition(int position) override {
        if (item()) item()->setProperty("cursorPosition", position);
    }
    QString text(int start, int end) const override {
        const QString shown = shownText();
        // A negative or too large end becomes the length, and start is clamped into 0..end: with
        // "abcd" shown, text(-3, 10) gives "abcd" and text(3, 1) gives "".
        if (end < 0 || end > shown.size()) end = int(shown.size());
        start = qBound(0, start, end);
        return shown.mid(start, end - start);
    }
    int characterCount() const override { return int(shownText().size()); }
    QRect characterRect(int offset) const override {
        QRectF local;
        // Calls the item's invokable positionToRectangle; a failed call gives an empty rect.
        if (!item() ||
            !QMetaObject::invokeMethod(item(), "positionToRectangle", Q_RETURN_ARG(QRectF, local),
                                       Q_ARG(int, offset))) {
            return {};
        }
        return toGlobal(local);
    }
    int offsetAtPoint(const QPoint& point) const override {
        const int count = characterCount();
        // Linear scan with two method calls per offset; the union of a character's rect and the
        // next one covers the span up to the next character. Answers -1 when no span holds the
        // point.
        for (int offset = 0; offset < count; ++offset) {
            if (characterRect(offset).united(characterRect(offset + 1)).contains(point)) {
                return offset;
            }
        }
        return -1;
    }
    void scrollToSubstring(int, int) override {}
    // No text attributes: the whole text is reported as a single run with none.
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    // --- QAccessibleEditableTextInterface --------------------------------------------------------

    void deleteText(int start, int end) override { replaceText(start, end, {}); }
    void insertText(int offset, const QString& text) override { replaceText(offset, offset, text); }
    // Committed as an input method would, so the field takes it as the user's own edit.
    void replaceText(int start, int end, const QString& text) override {
        QQuickItem* input = item();
        if (!input || input->property("readOnly").toBool() || !input->isEnabled()) return;
        // Bounds come from the item's length property; end is kept no lower than start, so with
        // length 5, replaceText(3, 1, "x") inserts "x" at 3.
        const int length = realLength();
        start = qBound(0, start, length);
        end = qBound(start, end, length);
        // The selection is cleared first so the commit acts on the given range alone.
        QMetaObject::invokeMethod(input, "deselect");
        const int cursor = input->property("cursorPosition").toInt();
        QInputMethodEvent commit;
        // The replace start is relative to the cursor: cursor 5 and range 2..4 give start -3 and
        // length 2.
        commit.setCommitString(text, start - cursor, end - start);
        QCoreApplication::sendEvent(input, &commit);
    }

    // --- QAccessibleActionInterface
    // ----------------------------------------------------------------

    QStringList actionNames() const override { return {setFocusAction()}; }
    // Setting focus is the only action; any other name does nothing.
    void doAction(const QString& name) override {
        if (name == setFocusAction() && item()) item()->forceActiveFocus(Qt::OtherFocusReason);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QQuickItem* item() const { return static_cast<QQuickItem*>(object()); }

    // What the field shows: its text, or one mask character for each hidden character.
    QString shownText() const {
        QQuickItem* input = item();
        if (!input) return {};
        const QString text = input->property("text").toString();
        return hidesText(input) ? masked(text) : text;
    }
    int realLength() const { return item() ? item()->property("length").toInt() : 0; }

    // Maps item to scene to screen by adding the window's global origin; needs an item that has a
    // window.
    QRect toGlobal(const QRectF& local) const {
        const QRectF scene = item()->mapRectToScene(local);
        return scene.toAlignedRect().translated(item()->window()->mapToGlobal(QPoint(0, 0)));
    }
};

QAccessibleInterface* textInputFactory(const QString& className, QObject* object) {
    // Every other class gets null, so Qt's own interfaces still serve it.
    if (className != QLatin1String("QQuickTextInput")) return nullptr;
    auto* input = qobject_cast<QQuickItem*>(object);
    return input ? new AccessibleTextInput(input) : nullptr;
}

// Text inputs announce every change with its texts; a hidden field's announcement carries the
// mask in their place, so no listener on the accessibility bus hears the password.
QAccessible::UpdateHandler previousHandler = nullptr;

// Declared ahead because maskHiddenText and forward call each other.
void forward(QAccessibleEvent* event);

void maskHiddenText(QAccessibleEvent* event) {
    QObject* source = event->object();
    // Events from other objects, and from fields that show their text, pass on unchanged.
    if (!isTextInput(source) || !hidesText(source)) return forward(event);
    switch (event->type()) {
        case QAccessible::TextInserted: {
            auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
            // A masked copy at the same position is sent instead; the original event is never
            // changed.
            QAccessibleTextInsertEvent safe(source, inserted->changePosition(),
                                            masked(inserted->textInserted()));
            return forward(&safe);
        }
        case QAccessible::TextRemoved: {
            auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
            QAccessibleTextRemoveEvent safe(source, removed->changePosition(),
                                            masked(removed->textRemoved()));
            return forward(&safe);
        }
        case QAccessible::TextUpdated: {
            auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
            QAccessibleTextUpdateEvent safe(source, updated->changePosition(),
                                            masked(updated->textRemoved()),
                                            masked(updated->textInserted()));
            return forward(&safe);
        }
        default:
            return forward(event);
    }
}

// Hands an event on as Qt would have without this handler.
void forward(QAccessibleEvent* event) {
    // With no earlier handler, this handler is removed for the call so updateAccessibility takes
    // Qt's default path instead of coming back here, then installed again.
    if (previousHandler) return previousHandler(event);
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&maskHiddenText);
}

}  // namespace

void installAccessibleTextInputs() {
    // The static initialiser runs the lambda once; later calls do nothing, so the earlier handler
    // is captured only once and never set to maskHiddenText itself.
    static const bool installed = [] {
        QAccessible::installFactory(&textInputFactory);
        previousHandler = QAccessible::installUpdateHandler(&maskHiddenText);
        return true;
    }();
    Q_UNUSED(installed);
}

}  // namespace norvane
