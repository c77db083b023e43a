#include "AuthenticationButton.h"

#include "Localization.h"
#include "PolkitAuthority.h"

#include <QEvent>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace keelward {
namespace {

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
        const qreal unit = size / 16.0;
        const QRectF body(3 * unit, 7 * unit, 10 * unit, 8 * unit);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawRoundedRect(body, 1.5 * unit, 1.5 * unit);
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(color, 1.6 * unit, Qt::SolidLine, Qt::FlatCap));
        // The shackle; an open lock lifts it, its left leg out of the body, and
        // still keeps its pen a pixel clear of the top edge.
        QPainterPath shackle;
        const qreal lift = open ? 2 * unit : 0;
        shackle.moveTo(5 * unit, open ? 6 * unit : 7 * unit);
        shackle.arcTo(QRectF(5 * unit, 4 * unit - lift, 6 * unit, 6 * unit), 180, -180);
        shackle.lineTo(11 * unit, 7 * unit);
        painter.drawPath(shackle);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace

AuthenticationButton::AuthenticationButton(QWidget* parent)
    : QToolButton(parent), mAuthority(std::make_unique<PolkitAuthority>()) {
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setAutoRaise(true);
    setIconSize(QSize(kIconSize, kIconSize));
    setFocusPolicy(Qt::StrongFocus);
    connect(this, &QToolButton::clicked, this, &AuthenticationButton::Toggle);
    UpdateAppearance();
}

AuthenticationButton::~AuthenticationButton() = default;

void AuthenticationButton::setAuthority(std::unique_ptr<Authority> authority) {
    mAuthorizing = false;
    mAuthority = std::move(authority);
}

bool AuthenticationButton::event(QEvent* event) {
    // The style may give the button another font when it is polished.
    if (event->type() == QEvent::Polish) UpdateAppearance();
    return QToolButton::event(event);
}

void AuthenticationButton::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::LanguageChange:
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            UpdateAppearance();
            break;
        default:
            break;
    }
    QToolButton::changeEvent(event);
}

void AuthenticationButton::Toggle() {
    if (mAuthorizing) {
        mAuthority->CancelAuthorization();
        return;
    }
    if (mAuthenticated) {
        mAuthenticated = false;
        // The authority may keep an administrator's authentication for a while;
        // locking means the next unlock asks again.
        mAuthority->RevokeAuthorization();
        UpdateAppearance();
        emit deauthenticated();
        return;
    }
    mAuthorizing = true;
    UpdateAppearance();
    // The authority is owned by this button, so its answer never outlives it.
    Authority* asked = mAuthority.get();
    mAuthority->RequestAuthorization([this, asked](AuthorizationOutcome outcome) {
        if (asked == mAuthority.get()) Finish(outcome);
    });
}

void AuthenticationButton::Finish(AuthorizationOutcome outcome) {
    mAuthorizing = false;
    mAuthenticated = outcome == AuthorizationOutcome::kAuthorized;
    UpdateAppearance();
    switch (outcome) {
        case AuthorizationOutcome::kAuthorized:
            emit authenticated(AuthenticationDomain{mAuthority->DomainName()}, QString(), QString());
            break;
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

void AuthenticationButton::UpdateAppearance() {
    // As wide as its widest text, so that the window keeps its width whatever the
    // lock says.
    int widest = 0;
    for (const char* key : {kLockedButtonText, kUnlockedButtonText, kLockWaitingText}) {
        setText(LocalizedString(key));
        widest = std::max(widest, QToolButton::sizeHint().width());
    }
    setMinimumWidth(widest);

    const QColor color = palette().color(QPalette::ButtonText);
    if (mAuthorizing) {
        setIcon(QIcon::fromTheme(QStringLiteral("changes-prevent"), DrawnPadlock(false, color)));
        setText(LocalizedString(kLockWaitingText));
        setAccessibleName(LocalizedString(kLockWaitingAccessibleName));
    } else if (mAuthenticated) {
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
