/*
 * Shows alerts: a free RunAlertPanel sends each one to the presenter held in a function-local
 * static, or to a fresh PanelAlertPresenter when none is set. The panel is a modal dialog parented
 * to AlertParent(), with an icon from AlertIconPixmap, a bold title label, a message label and one
 * default button. SetAlertPresenter swaps the stored presenter and hands back the previous one for
 * restoring.
 */
#include "Alerts.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QIcon>
#include <QStyle>

namespace keelward {
namespace {

std::shared_ptr<AlertPresenter>& CurrentPresenter() {
    // Null until a presenter is set; null means the built-in panels.
    static std::shared_ptr<AlertPresenter> sPresenter;
    return sPresenter;
}

QLabel* MakePlainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // Selectable text lets users copy messages; plain format keeps angle brackets and ampersands
    // literal.
    label->setTextFormat(Qt::PlainText);  // a table entry is never read as markup
    label->setText(text);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

}  // namespace

QWidget* AlertParent() {
    if (QWidget* active = QApplication::activeWindow()) return active;
    // Before the window is activated (an alert at launch) it is still the one to sit over.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // Only plain top-level windows qualify, so visible dialogs or tool windows are skipped;
        // the first match in Qt's list wins.
        if (widget->isVisible() && widget->windowType() == Qt::Window) return widget;
    }
    return nullptr;
}

QPixmap AlertIconPixmap(AlertKind kind, int size, qreal devicePixelRatio) {
    // Drawn from vectors at the screen's own resolution: sharp at any scale factor.
    const QIcon icon(kind == AlertKind::kInformation ? QStringLiteral(":/icons/alert-information.svg")
                                                     : QStringLiteral(":/icons/alert-warning.svg"));
    QPixmap pixmap = icon.pixmap(QSize(size, size), devicePixelRatio);
    // A null pixmap means the SVG could not be rendered.
    if (pixmap.isNull()) {
        // Without Qt's SVG icon engine (a recommended package), the style's icons.
        const QStyle* style = QApplication::style();
        pixmap = style
                     ->standardIcon(kind == AlertKind::kInformation ? QStyle::SP_MessageBoxInformation
                                                                    : QStyle::SP_MessageBoxWarning)
                     .pixmap(QSize(size, size), devicePixelRatio);
    }
    return pixmap;
}

void PanelAlertPresenter::RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton,
                                        AlertKind kind) {
    // The dialog lives on the stack; the layout, labels and buttons created with it as parent are
    // deleted with it when this returns.
    QDialog panel(AlertParent());
    // The window title is the application's name; the alert's own title appears as the bold label
    // inside.
    panel.setWindowTitle(QGuiApplication::applicationDisplayName());
    panel.setWindowModality(Qt::ApplicationModal);

    auto* layout = new QGridLayout(&panel);
    // The dialog takes the layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->setHorizontalSpacing(16);

    auto* icon = new QLabel(&panel);
    const int iconSize = panel.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &panel);
    icon->setPixmap(AlertIconPixmap(kind, iconSize, panel.devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    // The icon spans the title and message rows in column 0.
    layout->addWidget(icon, 0, 0, 2, 1);

    QLabel* titleLabel = MakePlainLabel(title, &panel);
    QFont bold = titleLabel->font();
    bold.setBold(true);
    titleLabel->setFont(bold);
    // A minimum width stops short titles from making a narrow panel in which long messages wrap
    // heavily.
    titleLabel->setMinimumWidth(320);
    layout->addWidget(titleLabel, 0, 1);
    layout->addWidget(MakePlainLabel(message, &panel), 1, 1);

    auto* buttons = new QDialogButtonBox(&panel);
    QPushButton* ok = buttons->addButton(defaultButton, QDialogButtonBox::AcceptRole);
    ok->setDefault(true);
    // Only the accept signal is wired; the one button closes the panel through it.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
    layout->addWidget(buttons, 2, 0, 1, 2);

    // Blocks in a nested event loop until the panel is dismissed.
    panel.exec();
}

void RunAlertPanel(const QString& title, const QString& message, const QString& defaultButton, AlertKind kind) {
    // A local copy keeps the presenter alive even if it is replaced while its alert is showing.
    if (const std::shared_ptr<AlertPresenter> presenter = CurrentPresenter()) {
        presenter->RunAlertPanel(title, message, defaultButton, kind);
        return;
    }
    PanelAlertPresenter().RunAlertPanel(title, message, defaultButton, kind);
}

std::shared_ptr<AlertPresenter> SetAlertPresenter(std::shared_ptr<AlertPresenter> presenter) {
    // The new presenter is stored and the old one returned in one step.
    return std::exchange(CurrentPresenter(), std::move(presenter));
}

}  // namespace keelward
