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
inline constexpr QRgb kFlagshipStart = 0x2A1B4E;
inline constexpr QRgb kFlagshipEnd = 0x17112E;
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
    Q_PROPERTY(QColor white MEMBER white CONSTANT)
    Q_PROPERTY(QColor black MEMBER black CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor disabledFill MEMBER disabledFill CONSTANT)
    Q_PROPERTY(QColor disabledText MEMBER disabledText CONSTANT)
    Q_PROPERTY(QColor barIcon MEMBER barIcon CONSTANT)
    Q_PROPERTY(QColor flagshipStart MEMBER flagshipStart CONSTANT)
    Q_PROPERTY(QColor flagshipEnd MEMBER flagshipEnd CONSTANT)
    Q_PROPERTY(qreal faintAlpha MEMBER faintAlpha CONSTANT)
    Q_PROPERTY(qreal edgeAlpha MEMBER edgeAlpha CONSTANT)
    // Type sizes, in pixels, smallest first.
    Q_PROPERTY(int fontTiny MEMBER fontTiny CONSTANT)
    Q_PROPERTY(int fontSmall MEMBER fontSmall CONSTANT)
    Q_PROPERTY(int fontBody MEMBER fontBody CONSTANT)
    Q_PROPERTY(int fontEmphasis MEMBER fontEmphasis CONSTANT)
    Q_PROPERTY(int fontItem MEMBER fontItem CONSTANT)
    Q_PROPERTY(int fontLabel MEMBER fontLabel CONSTANT)
    Q_PROPERTY(int fontCardTitle MEMBER fontCardTitle CONSTANT)
    Q_PROPERTY(int fontTitle MEMBER fontTitle CONSTANT)
    Q_PROPERTY(int fontBarTitle MEMBER fontBarTitle CONSTANT)
    Q_PROPERTY(int fontHeading MEMBER fontHeading CONSTANT)
    Q_PROPERTY(int fontPrice MEMBER fontPrice CONSTANT)
    Q_PROPERTY(int fontEmoji MEMBER fontEmoji CONSTANT)
    // Spacing steps, smallest first.
    Q_PROPERTY(int spaceXxs MEMBER spaceXxs CONSTANT)
    Q_PROPERTY(int spaceXs MEMBER spaceXs CONSTANT)
    Q_PROPERTY(int spaceS MEMBER spaceS CONSTANT)
    Q_PROPERTY(int spaceM MEMBER spaceM CONSTANT)
    Q_PROPERTY(int spaceL MEMBER spaceL CONSTANT)
    Q_PROPERTY(int spaceXl MEMBER spaceXl CONSTANT)
    Q_PROPERTY(int spaceXxl MEMBER spaceXxl CONSTANT)
    Q_PROPERTY(int cardPadding MEMBER cardPadding CONSTANT)
    Q_PROPERTY(int cardPaddingLarge MEMBER cardPaddingLarge CONSTANT)
    // Corner radii.
    Q_PROPERTY(int radiusBar MEMBER radiusBar CONSTANT)
    Q_PROPERTY(int radiusButton MEMBER radiusButton CONSTANT)
    Q_PROPERTY(int radiusCard MEMBER radiusCard CONSTANT)
    Q_PROPERTY(int radiusSheet MEMBER radiusSheet CONSTANT)
    // Fixed sizes of controls and icons.
    Q_PROPERTY(int iconSmall MEMBER iconSmall CONSTANT)
    Q_PROPERTY(int iconMedium MEMBER iconMedium CONSTANT)
    Q_PROPERTY(int iconLarge MEMBER iconLarge CONSTANT)
    Q_PROPERTY(int iconBar MEMBER iconBar CONSTANT)
    Q_PROPERTY(int iconHero MEMBER iconHero CONSTANT)
    Q_PROPERTY(int iconShield MEMBER iconShield CONSTANT)
    Q_PROPERTY(int spinnerSmall MEMBER spinnerSmall CONSTANT)
    Q_PROPERTY(int buttonHeight MEMBER buttonHeight CONSTANT)
    Q_PROPERTY(int barHeight MEMBER barHeight CONSTANT)
    Q_PROPERTY(int grabBarWidth MEMBER grabBarWidth CONSTANT)
    Q_PROPERTY(int grabBarHeight MEMBER grabBarHeight CONSTANT)
    Q_PROPERTY(int contentMaxWidth MEMBER contentMaxWidth CONSTANT)
    Q_PROPERTY(int pullToRefresh MEMBER pullToRefresh CONSTANT)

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
    QColor white{Qt::white};
    QColor black{Qt::black};
    QColor scrim{0, 0, 0, 153};  // behind a modal sheet
    QColor disabledFill{255, 255, 255, 31};
    QColor disabledText{255, 255, 255, 128};
    QColor barIcon{255, 255, 255, 179};             // the muted white of the bar's icon buttons
    QColor flagshipStart{palette::kFlagshipStart};  // the flagship card's violet gradient
    QColor flagshipEnd{palette::kFlagshipEnd};
    qreal faintAlpha = 0.12;  // a faint fill in an accent colour
    qreal edgeAlpha = 0.6;    // a half-strong edge in an accent colour

    int fontTiny = 11;
    int fontSmall = 12;
    int fontBody = 13;
    int fontEmphasis = 14;
    int fontItem = 15;
    int fontLabel = 16;
    int fontCardTitle = 17;
    int fontTitle = 18;
    int fontBarTitle = 19;
    int fontHeading = 22;
    int fontPrice = 24;
    int fontEmoji = 34;

    int spaceXxs = 2;
    int spaceXs = 4;
    int spaceS = 6;
    int spaceM = 8;
    int spaceL = 12;
    int spaceXl = 14;
    int spaceXxl = 16;
    int cardPadding = 18;
    int cardPaddingLarge = 22;

    int radiusBar = 2;
    int radiusButton = 8;
    int radiusCard = 14;
    int radiusSheet = 18;

    int iconSmall = 16;
    int iconMedium = 18;
    int iconLarge = 24;
    int iconBar = 26;
    int iconHero = 52;
    int iconShield = 72;
    int spinnerSmall = 28;
    int buttonHeight = 44;
    int barHeight = 56;
    int grabBarWidth = 40;
    int grabBarHeight = 4;
    int contentMaxWidth = 560;
    int pullToRefresh = 72;  // how far the list is pulled past its top to reload
};

}  // namespace norvane
