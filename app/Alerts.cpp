/*
 * Routes every alert through one process-wide presenter that can be replaced, and falls back to a
 * modal panel built from Qt widgets when none is installed. RunAlertPanel reads the shared slot on
 * each call, so a presenter set with SetAlertPresenter takes over all later alerts. The default
 * panel shows a warning or information icon, a bold title, a wrapped message and one accepting
 * button, and blocks until it is closed.
 */
#include "Alerts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>

namespace keelward {
namespace {

// The function-local static is built on first use and stays empty until SetAlertPresenter stores a
// presenter.
std::shared_ptr<AlertPresenter>& CurrentPresenter() {
    static std::shared_ptr<AlertPresenter> sPresenter;
    return sPresenter;
}

// Plain text format keeps any '<' in the text literal; the label wraps, and mouse selection lets
// the user copy the text without editing it.
QLabel* MakePlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);  // a table entry is never read as markup
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

void PanelAlertPresenter::RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                                        AlertKind kind) {
    // Parented to the active window, or top-level when there is none; exec below blocks until the
    // button or the close box ends it.
    QDialog panel(QApplication::activeWindow());
    // The title argument goes into the bold label, not the window frame.
    panel.setWindowTitle(QGuiApplication::applicationDisplayName());
    panel.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QGridLayout(&panel);
    // A fixed-size constraint sizes the panel to its contents and keeps the user from resizing it.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setHorizontalSpacing(16);

    auto* icon = new QLabel(&panel);
    const int iconSize = panel.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &panel);
    icon->setPixmap(panel.style()
                        ->standardIcon(kind == AlertKind::kInformation ? QStyle::SP_MessageBoxInformation
                                                                       : QStyle::SP_MessageBoxWarning,
                                       nullptr, &panel)
                        .pixmap(iconSize));
    icon->setAlignment(Qt::AlignTop);
    // The icon spans rows 0 and 1 of column 0, the title and message fill rows 0 and 1 of column
    // 1, and the buttons span row 2.
    layout->addWidget(icon, 0, 0, 2, 1);

    QLabel* titleLabel = MakePlainLabel(title, &panel);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    titleLabel->setMinimumWidth(320);
    layout->addWidget(titleLabel, 0, 1);
    layout->addWidget(MakePlainLabel(message, &panel), 1, 1);

    auto* buttons = new QDialogButtonBox(&panel);
    QPushButton* ok = buttons->addButton(defaultButton, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
    layout->addWidget(buttons, 2, 0, 1, 2);

    panel.exec();
}

void RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton, AlertKind kind) {
    // Holding a copy keeps the presenter alive even if it is replaced during its own alert.
    if (const std::shared_ptr<AlertPresenter> presenter = CurrentPresenter()) {
        presenter->RunAlertPanel(title, message, defaultButton, kind);
        return;
    }
    PanelAlertPresenter().RunAlertPanel(title, message, defaultButton, kind);
}

std::shared_ptr<AlertPresenter> SetAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    // Returns the previous presenter so that a caller can put it back; passing null restores the
    // default panel.
    return std::exchange(CurrentPresenter(), std::move(presenter));
}

}  // namespace keelward
