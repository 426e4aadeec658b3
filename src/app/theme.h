#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace norvane {

// The colour scheme of the client's dark theme, by role. Views bind to these; nothing in QML
// spells out a colour of its own.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor secondary MEMBER secondary CONSTANT)
    Q_PROPERTY(QColor onSecondary MEMBER onSecondary CONSTANT)
    Q_PROPERTY(QColor error MEMBER error CONSTANT)
    Q_PROPERTY(QColor onError MEMBER onError CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
    Q_PROPERTY(QColor screenBackground MEMBER screenBackground CONSTANT)
    Q_PROPERTY(QColor accent MEMBER accent CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)

public:
    using QObject::QObject;

    QColor primary{0x00, 0xD4, 0xFF};
    QColor onPrimary{Qt::black};
    QColor secondary{0x03, 0xDA, 0xC6};
    QColor onSecondary{Qt::black};
    QColor error{0xCF, 0x66, 0x79};
    QColor onError{Qt::black};
    QColor surface{0x11, 0x18, 0x27};
    QColor onSurface{Qt::white};
    QColor background{0x12, 0x12, 0x12};
    QColor onBackground{Qt::white};
    // The full-window background of the start, sign-in and password screens.
    QColor screenBackground{0x0A, 0x0E, 0x1A};
    QColor accent{0x00, 0xD4, 0xFF};
    QColor muted{0x9C, 0xA3, 0xAF};
    QColor danger{Qt::red};
};

}  // namespace norvane
