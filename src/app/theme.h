#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>

namespace norvane {

// The colour values by name, for C++ code that decides colours (the dashboard presenter).
namespace palette {
inline constexpr QRgb kBlue = 0x4687FF;
inline constexpr QRgb kViolet = 0x8B5CF6;
inline constexpr QRgb kRed = 0xEF4444;
inline constexpr QRgb kOrange = 0xF59E0B;
inline constexpr QRgb kGreen = 0x22C55E;
inline constexpr QRgb kLightViolet = 0xC4B5FD;
inline constexpr QRgb kBlueGrey = 0x94A3B8;
inline constexpr QRgb kMuted = 0x9CA3AF;
inline constexpr QRgb kFaint = 0x4B5563;
inline constexpr QRgb kCard = 0x111827;
inline constexpr QRgb kCardBorder = 0x1F2A3C;
}  // namespace palette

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
    Q_PROPERTY(QColor blue MEMBER blue CONSTANT)
    Q_PROPERTY(QColor violet MEMBER violet CONSTANT)
    Q_PROPERTY(QColor red MEMBER red CONSTANT)
    Q_PROPERTY(QColor orange MEMBER orange CONSTANT)
    Q_PROPERTY(QColor green MEMBER green CONSTANT)
    Q_PROPERTY(QColor lightViolet MEMBER lightViolet CONSTANT)
    Q_PROPERTY(QColor blueGrey MEMBER blueGrey CONSTANT)
    Q_PROPERTY(QColor faint MEMBER faint CONSTANT)
    Q_PROPERTY(QColor card MEMBER card CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder CONSTANT)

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
    QColor muted{palette::kMuted};
    QColor danger{Qt::red};

    // The dashboard's colours, each with one meaning: blue for connected, active and standard;
    // violet for premium and the flagship product; red for expired and disconnect; orange for
    // inactive and few days left.
    QColor blue{palette::kBlue};
    QColor violet{palette::kViolet};
    QColor red{palette::kRed};
    QColor orange{palette::kOrange};
    QColor green{palette::kGreen};
    QColor lightViolet{palette::kLightViolet};
    QColor blueGrey{palette::kBlueGrey};  // secondary lines on the plans sheet
    QColor faint{palette::kFaint};        // icons of things that are off
    QColor card{palette::kCard};
    QColor cardBorder{palette::kCardBorder};  // the dark grey-blue edge of an idle card
};

}  // namespace norvane
