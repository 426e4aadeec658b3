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

// The client's dark theme: every colour, type size, spacing, radius and fixed size the views
// use, each named by its role. Views bind to these; nothing in QML spells out a colour or a size
// of its own.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // The Material style's scheme (the application window and the start screen).
    Q_PROPERTY(QColor primary MEMBER primary CONSTANT)
    Q_PROPERTY(QColor onPrimary MEMBER onPrimary CONSTANT)
    Q_PROPERTY(QColor surface MEMBER surface CONSTANT)
    Q_PROPERTY(QColor onSurface MEMBER onSurface CONSTANT)
    Q_PROPERTY(QColor background MEMBER background CONSTANT)
    Q_PROPERTY(QColor onBackground MEMBER onBackground CONSTANT)
    Q_PROPERTY(QColor screenBackground MEMBER screenBackground CONSTANT)
    Q_PROPERTY(QColor link MEMBER link CONSTANT)
    Q_PROPERTY(QColor muted MEMBER muted CONSTANT)
    Q_PROPERTY(QColor formError MEMBER formError CONSTANT)
    Q_PROPERTY(QColor notice MEMBER notice CONSTANT)
    // The dashboard's colours by meaning.
    Q_PROPERTY(QColor action MEMBER action CONSTANT)
    Q_PROPERTY(QColor onAction MEMBER onAction CONSTANT)
    Q_PROPERTY(QColor danger MEMBER danger CONSTANT)
    Q_PROPERTY(QColor premium MEMBER premium CONSTANT)
    Q_PROPERTY(QColor premiumText MEMBER premiumText CONSTANT)
    Q_PROPERTY(QColor success MEMBER success CONSTANT)
    Q_PROPERTY(QColor sheetSecondaryText MEMBER sheetSecondaryText CONSTANT)
    Q_PROPERTY(QColor faint MEMBER faint CONSTANT)
    Q_PROPERTY(QColor card MEMBER card CONSTANT)
    Q_PROPERTY(QColor cardBorder MEMBER cardBorder CONSTANT)
    Q_PROPERTY(QColor scrim MEMBER scrim CONSTANT)
    Q_PROPERTY(QColor disabledFill MEMBER disabledFill CONSTANT)
    Q_PROPERTY(QColor disabledText MEMBER disabledText CONSTANT)
    Q_PROPERTY(QColor barIcon MEMBER barIcon CONSTANT)
    Q_PROPERTY(QColor flagshipStart MEMBER flagshipStart CONSTANT)
    Q_PROPERTY(QColor flagshipEnd MEMBER flagshipEnd CONSTANT)
    Q_PROPERTY(QColor focusRing MEMBER focusRing CONSTANT)
    // Strengths for `faded`.
    Q_PROPERTY(qreal faintAlpha MEMBER faintAlpha CONSTANT)
    Q_PROPERTY(qreal edgeAlpha MEMBER edgeAlpha CONSTANT)
    Q_PROPERTY(qreal pressedOpacity MEMBER pressedOpacity CONSTANT)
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
    Q_PROPERTY(int fontScreenTitle MEMBER fontScreenTitle CONSTANT)
    Q_PROPERTY(int fontDisplay MEMBER fontDisplay CONSTANT)
    Q_PROPERTY(int fontEmoji MEMBER fontEmoji CONSTANT)
    Q_PROPERTY(qreal captionLetterSpacing MEMBER captionLetterSpacing CONSTANT)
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
    // The sign-in and change-password forms.
    Q_PROPERTY(int formMaxWidth MEMBER formMaxWidth CONSTANT)
    Q_PROPERTY(int formMargin MEMBER formMargin CONSTANT)
    Q_PROPERTY(int formTitleGap MEMBER formTitleGap CONSTANT)
    Q_PROPERTY(int formFieldsGap MEMBER formFieldsGap CONSTANT)
    Q_PROPERTY(int fieldIconRoom MEMBER fieldIconRoom CONSTANT)
    Q_PROPERTY(int fieldButtonRoom MEMBER fieldButtonRoom CONSTANT)
    Q_PROPERTY(int fieldDecorationRaise MEMBER fieldDecorationRaise CONSTANT)
    // Corner radii and edges.
    Q_PROPERTY(int radiusBar MEMBER radiusBar CONSTANT)
    Q_PROPERTY(int radiusButton MEMBER radiusButton CONSTANT)
    Q_PROPERTY(int radiusCard MEMBER radiusCard CONSTANT)
    Q_PROPERTY(int radiusSheet MEMBER radiusSheet CONSTANT)
    Q_PROPERTY(int borderWidth MEMBER borderWidth CONSTANT)
    Q_PROPERTY(int focusRingWidth MEMBER focusRingWidth CONSTANT)
    Q_PROPERTY(int focusRingGap MEMBER focusRingGap CONSTANT)
    // Fixed sizes of controls and icons.
    Q_PROPERTY(int iconSmall MEMBER iconSmall CONSTANT)
    Q_PROPERTY(int iconMedium MEMBER iconMedium CONSTANT)
    Q_PROPERTY(int iconField MEMBER iconField CONSTANT)
    Q_PROPERTY(int iconLarge MEMBER iconLarge CONSTANT)
    Q_PROPERTY(int iconBar MEMBER iconBar CONSTANT)
    Q_PROPERTY(int iconHero MEMBER iconHero CONSTANT)
    Q_PROPERTY(int iconShield MEMBER iconShield CONSTANT)
    Q_PROPERTY(int iconScreen MEMBER iconScreen CONSTANT)
    Q_PROPERTY(int spinnerSmall MEMBER spinnerSmall CONSTANT)
    Q_PROPERTY(int buttonHeight MEMBER buttonHeight CONSTANT)
    Q_PROPERTY(int formButtonHeight MEMBER formButtonHeight CONSTANT)
    Q_PROPERTY(int barHeight MEMBER barHeight CONSTANT)
    Q_PROPERTY(int grabBarWidth MEMBER grabBarWidth CONSTANT)
    Q_PROPERTY(int grabBarHeight MEMBER grabBarHeight CONSTANT)
    Q_PROPERTY(int contentMaxWidth MEMBER contentMaxWidth CONSTANT)
    Q_PROPERTY(int pullToRefresh MEMBER pullToRefresh CONSTANT)
    // Durations of the sheets' fades, in milliseconds.
    Q_PROPERTY(int sheetFadeIn MEMBER sheetFadeIn CONSTANT)
    Q_PROPERTY(int sheetFadeOut MEMBER sheetFadeOut CONSTANT)

public:
    using QObject::QObject;

    // `colour` at `alpha` of its strength: the one way the views make a faint fill or a
    // half-strong edge from a colour of the theme (faintAlpha, edgeAlpha).
    Q_INVOKABLE static QColor faded(const QColor& colour, qreal alpha) {
        QColor result = colour;
        result.setAlphaF(alpha);
        return result;
    }

    QColor primary{0x00, 0xD4, 0xFF};
    QColor onPrimary{Qt::black};
    QColor surface{0x11, 0x18, 0x27};
    QColor onSurface{Qt::white};  // text and icons on cards, sheets and the bar
    QColor background{0x12, 0x12, 0x12};
    QColor onBackground{Qt::white};
    // The full-window background of the start, sign-in and password screens.
    QColor screenBackground{0x0A, 0x0E, 0x1A};
    QColor link{0x00, 0xD4, 0xFF};  // "Sign up"
    QColor muted{palette::kMuted};
    QColor formError{Qt::red};        // a form's error message
    QColor notice{palette::kOrange};  // a notice above the sign-in form

    // Blue for connected, active, standard and the dashboard's actions; violet for premium and
    // the flagship product; red for expired, disconnect and failures; orange for inactive and
    // few days left (the last two come from the presenter).
    QColor action{palette::kBlue};
    QColor onAction{Qt::white};  // the label of a filled action button
    QColor danger{palette::kRed};
    QColor premium{palette::kViolet};
    QColor premiumText{palette::kLightViolet};  // text on the flagship's violet
    QColor success{palette::kGreen};            // "✓ 3-day free trial included"
    QColor sheetSecondaryText{palette::kBlueGrey};
    QColor faint{palette::kFaint};  // icons of things that are off
    QColor card{palette::kCard};
    QColor cardBorder{palette::kCardBorder};  // the dark grey-blue edge of an idle card
    QColor scrim{0, 0, 0, 153};               // behind a modal sheet
    QColor disabledFill{255, 255, 255, 31};
    QColor disabledText{255, 255, 255, 128};
    QColor barIcon{255, 255, 255, 179};             // the muted white of the bar's icon buttons
    QColor flagshipStart{palette::kFlagshipStart};  // the flagship card's violet gradient
    QColor flagshipEnd{palette::kFlagshipEnd};
    QColor focusRing{Qt::white};  // around the control that has the keyboard focus
    qreal faintAlpha = 0.12;      // a faint fill in an accent colour
    qreal edgeAlpha = 0.6;        // a half-strong edge in an accent colour
    qreal pressedOpacity = 0.8;   // a button while it is held down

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
    int fontScreenTitle = 28;
    int fontDisplay = 32;
    int fontEmoji = 34;
    qreal captionLetterSpacing = 1.5;  // "My Subscriptions"

    int spaceXxs = 2;
    int spaceXs = 4;
    int spaceS = 6;
    int spaceM = 8;
    int spaceL = 12;
    int spaceXl = 14;
    int spaceXxl = 16;
    int cardPadding = 18;
    int cardPaddingLarge = 22;

    int formMaxWidth = 400;
    int formMargin = 24;           // at least this much room on either side and above and below
    int formTitleGap = 20;         // between the screen's icon and its title
    int formFieldsGap = 36;        // between the title block and the first field
    int fieldIconRoom = 36;        // a field's text starts after its icon
    int fieldButtonRoom = 44;      // and ends before its show/hide button
    int fieldDecorationRaise = 4;  // icons sit on the text line, above the field's underline

    int radiusBar = 2;
    int radiusButton = 8;
    int radiusCard = 14;
    int radiusSheet = 18;
    int borderWidth = 1;
    int focusRingWidth = 2;
    int focusRingGap = 2;  // between a control's edge and its focus ring

    int iconSmall = 16;
    int iconMedium = 18;
    int iconField = 22;
    int iconLarge = 24;
    int iconBar = 26;
    int iconHero = 52;
    int iconShield = 72;
    int iconScreen = 88;  // the sign-in and change-password screens' icon
    int spinnerSmall = 28;
    int buttonHeight = 44;
    int formButtonHeight = 48;
    int barHeight = 56;
    int grabBarWidth = 40;
    int grabBarHeight = 4;
    int contentMaxWidth = 560;
    int pullToRefresh = 72;  // how far the list is pulled past its top to reload

    int sheetFadeIn = 150;
    int sheetFadeOut = 120;
};

}  // namespace norvane
