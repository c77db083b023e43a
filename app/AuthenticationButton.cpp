/*
 * Implements the lock button that asks an authority for permission and reports the result to its
 * delegate. Two flags, authorizing_ and authenticated_, give three states: locked, waiting and
 * unlocked. A click cancels a pending request, locks and revokes, or starts an asynchronous
 * request whose answer reaches Finish. Icon, text and accessible name are always rebuilt from
 * those flags. If a theme lacks lock icons, a padlock is drawn in the palette colour instead.
 */
#include "AuthenticationButton.h"

#include "Localization.h"
#include "PolkitAuthority.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace keelward {
namespace {

// Edge of the button's icon in pixels, also one of the sizes drawn below.
constexpr int kIconSize = 32;

// A padlock drawn in the palette's text colour, for desktops whose icon theme has
// no lock icons.
QIcon DrawnPadlock(bool open, const QColor& color) {
    QIcon icon;
    for (const int size : {16, 22, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        // Shapes are laid out on a 16-unit grid scaled to the pixmap. At 32 px, unit is 2, so the
        // body is a 20 by 16 rectangle at (6, 14).
        const qreal unit = size / 16.0;
        const QRectF body(3 * unit, 7 * unit, 10 * unit, 8 * unit);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(body, 1.5 * unit, 1.5 * unit);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 1.6 * unit, Qt::SolidLine, Qt::FlatCap));
        // The shackle; an open lock lifts its left leg out of the body.
        QPainterPath shackle;
        // Closed, the left leg runs from y 7 (the body's top) up to 4.5. Open, lift is 2, so the
        // leg shrinks to nothing at 2.5, leaving a gap above the body while the right leg still
        // reaches 7.
        const qreal lift = open ? 2 * unit : 0;
        shackle.moveTo(5 * unit, (open ? 4.5 * unit : 7 * unit) - lift);
        shackle.lineTo(5 * unit, 4.5 * unit - lift);
        // Starting at 180 degrees and sweeping -180, the arc goes over the top from the left leg
        // to the right one.
        shackle.arcTo(QRectF(5 * unit, 1.5 * unit - lift, 6 * unit, 6 * unit), 180, -180);
        shackle.lineTo(11 * unit, 7 * unit);
        painter.drawPath(shackle);
        // Painting must end before the pixmap is handed to the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

AuthenticationButton::AuthenticationButton(QWidget* parent)
    : QToolButton(parent), authority_(std::make_unique<PolkitAuthority>()) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setIconSize(QSize(kIconSize, kIconSize));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, &AuthenticationButton::Toggle);
    UpdateAppearance();
}

AuthenticationButton::~AuthenticationButton() = default;

// Clearing authorizing_ and swapping the authority makes the pending request's callback fail its
// pointer check, so the old answer is dropped; authenticated_ is kept.
void AuthenticationButton::setAuthority(std::unique_ptr<Authority> authority) {
    authorizing_ = false;
    authority_ = std::move(authority);
}

void AuthenticationButton::changeEvent(QEvent* event) {
    // The drawn padlock uses the ButtonText colour and the texts are localized, so both change
    // events rebuild them.
    if (event->type() == QEvent::LanguageChange || event->type() == QEvent::PaletteChange) UpdateAppearance();
    QToolButton::changeEvent(event);
}

void AuthenticationButton::Toggle() {
    // A second click while waiting only cancels; the state changes when the authority answers.
    if (authorizing_) {
        authority_->CancelAuthorization();
        return;
    }
    if (authenticated_) {
        authenticated_ = false;
        // The authority may keep an administrator's authentication for a while;
        // locking means the next unlock asks again.
        authority_->RevokeAuthorization();
        UpdateAppearance();
        if (delegate_ != nullptr) delegate_->deauthenticated();
        return;
    }
    // The flag is set before the request, so an answer delivered at once is not overwritten
    // afterwards.
    authorizing_ = true;
    UpdateAppearance();
    // The authority is owned by this button, so its answer never outlives it.
    Authority* asked = authority_.get();
    authority_->RequestAuthorization([this, asked](AuthorizationOutcome outcome) {
        // Answers from an authority replaced by setAuthority are ignored.
        if (asked == authority_.get()) Finish(outcome);
    });
}

void AuthenticationButton::Finish(AuthorizationOutcome outcome) {
    authorizing_ = false;
    // Every outcome but kAuthorized leaves the button locked.
    authenticated_ = outcome == AuthorizationOutcome::kAuthorized;
    UpdateAppearance();
    switch (outcome) {
        case AuthorizationOutcome::kAuthorized:
            if (delegate_ != nullptr) {
                // Polkit supplies no user name or password here, so both go to the delegate empty.
                delegate_->authenticationSuccessfulForDomain(AuthenticationDomain{authority_->DomainName()},
                                                             QString(), QString());
            }
            break;
        // A cancel was the user's choice, so no alert is shown.
        case AuthorizationOutcome::kCancelled:
            break;
        case AuthorizationOutcome::kDenied:
            ShowLocalizedAlert(kAuthorizationRefusedTitle, kAuthorizationRefusedExplanation);
            break;
        case AuthorizationOutcome::kNoAgent:
            ShowLocalizedAlert(kNoAuthenticationAgentTitle, kNoAuthenticationAgentExplanation);
            break;
        case AuthorizationOutcome::kNotRegistered:
            ShowLocalizedAlert(kActionNotRegisteredTitle, kActionNotRegisteredExplanation);
            break;
        case AuthorizationOutcome::kUnavailable:
            ShowLocalizedAlert(kAuthorityUnavailableTitle, kAuthorityUnavailableExplanation);
            break;
    }
}

// Waiting and locked share the closed padlock and differ only in text. The theme icon wins, and
// the drawn padlock is its fallback.
void AuthenticationButton::UpdateAppearance() {
    const QColor color = palette().color(QPalette::ButtonText);
    if (authorizing_) {
        setIcon(QIcon::fromTheme(QStringLiteral("changes-prevent"), DrawnPadlock(false, color)));
        setText(LocalizedString(kLockWaitingText));
        setAccessibleName(LocalizedString(kLockWaitingAccessibleName));
    } else if (authenticated_) {
        setIcon(QIcon::fromTheme(QStringLiteral("changes-allow"), DrawnPadlock(true, color)));
        setText(LocalizedString(kUnlockedButtonText));
        setAccessibleName(LocalizedString(kUnlockedButtonAccessibleName));
    } else {
        setIcon(QIcon::fromTheme(QStringLiteral("changes-prevent"), DrawnPadlock(false, color)));
        setText(LocalizedString(kLockedButtonText));
        setAccessibleName(LocalizedString(kLockedButtonAccessibleName));
    }
}

}  // namespace keelward
