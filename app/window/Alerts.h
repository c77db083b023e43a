// Alert panels. Every alert of the application goes through one presenter, which
// tests replace so that nothing ever waits for a user.
#pragma once

#include <QPixmap>
#include <QString>

#include <memory>

class QWidget;

namespace keelward {

// What an alert tells: a problem (the usual case) or a plain outcome.
enum class AlertKind { kWarning, kInformation };

class AlertPresenter {
public:
    virtual ~AlertPresenter() = default;
    // Shows a modal alert with one button and the icon of `kind`, and returns once
    // it is dismissed. Texts are shown as plain text.
    virtual void RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                               AlertKind kind) = 0;
};

// The window alerts sit over: the active window, else the application's visible
// window (alerts at launch come before it is activated); null when there is none.
QWidget* AlertParent();

// The alert icon of `kind`, `size` logical pixels square, drawn for a screen of
// `devicePixelRatio` device pixels per logical pixel.
QPixmap AlertIconPixmap(AlertKind kind, int size, qreal devicePixelRatio);

// The presenter of the running program: modal panels over AlertParent().
class PanelAlertPresenter final : public AlertPresenter {
public:
    void RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                       AlertKind kind) override;
};

// Shows an alert through the current presenter (a PanelAlertPresenter unless one
// has been set).
void RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                   AlertKind kind = AlertKind::kWarning);

// Replaces the current presenter; null restores the panels. Returns the previous one.
std::shared_ptr<AlertPresenter> SetAlertPresenter(std::shared_ptr<AlertPresenter> presenter);

// Installs a presenter for the lifetime of a scope (tests).
class ScopedAlertPresenter {
public:
    explicit ScopedAlertPresenter(std::shared_ptr<AlertPresenter> presenter)
        : mPrevious(SetAlertPresenter(std::move(presenter))) {}
    ~ScopedAlertPresenter() { SetAlertPresenter(mPrevious); }
    ScopedAlertPresenter(const ScopedAlertPresenter&) = delete;
    ScopedAlertPresenter& operator=(const ScopedAlertPresenter&) = delete;

private:
    std::shared_ptr<AlertPresenter> mPrevious;
};

}  // namespace keelward
