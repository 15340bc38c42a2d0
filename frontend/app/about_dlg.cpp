/*
 * Builds the Help menu's version dialog and the program icon it shows: the icon is painted into a
 * 32×32 pixmap at run time, and the dialog places it beside one line of version and date text,
 * above a single OK button that accepts the dialog.
 */
#include "frontend/app/about_dlg.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QVBoxLayout>

#include "converter/core/conv_version.h"

namespace qx::ui {

QIcon ProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x1f, 0x4e, 0x79));
    p.setPen(Qt::NoPen);
    // The rounded square starts at 1,1 and is 30 wide, so it leaves a one-pixel transparent margin
    // on every side of the 32-pixel image.
    p.drawRoundedRect(1, 1, 30, 30, 5, 5);
    // Two links joined: an arrow each way.
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(7, 11, 25, 11);
    p.drawLine(20, 6, 25, 11);
    p.drawLine(7, 21, 25, 21);
    p.drawLine(7, 21, 12, 26);
    p.end();
    return QIcon(pixmap);
}

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Version information Brevonix"));
    auto* icon = new QLabel;
    icon->setPixmap(ProgramIcon().pixmap(32, 32));
    auto* text =
        new QLabel(QStringLiteral("Brevonix Version %1  %2")
                       .arg(QLatin1String(conv::kConvVersion), QLatin1String(conv::kConvDate)));
    // The object name makes the label reachable by name through QObject::findChild.
    text->setObjectName(QStringLiteral("versionText"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(text, 1);
    // Giving the column `this` makes it the dialog's own layout, which reparents the labels and
    // buttons, so they are deleted with the dialog.
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
    column->addWidget(buttons);
}

}  // namespace qx::ui
