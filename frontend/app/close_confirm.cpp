/*
 * Asks whether to exit while the converter runs, using a Yes/No box whose No is both the default
 * and the Escape answer, and can rename the box's standard buttons with fixed English labels.
 */
#include "frontend/app/close_confirm.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "frontend/app/command_ids.h"

namespace qx::ui {

void RelabelButtons(QMessageBox& box) {
    struct Label {
        QMessageBox::StandardButton button;
        const char* text;
    };
    static constexpr Label kLabels[] = {
        {QMessageBox::Ok, "OK"},
        {QMessageBox::Cancel, "CANCEL"},
        {QMessageBox::Abort, "ABORT(&A)"},
        {QMessageBox::Retry, "RETRY(&R)"},
        {QMessageBox::Ignore, "IGNORE(&I)"},
        {QMessageBox::Yes, "YES(&Y)"},
        {QMessageBox::No, "NO(&N)"},
    };
    // Only buttons the box really has are relabelled: button() returns null for the others, so a
    // Yes/No box changes just to YES(&Y) and NO(&N).
    for (const Label& l : kLabels) {
        if (QAbstractButton* b = box.button(l.button)) b->setText(QString::fromLatin1(l.text));
    }
}

bool AskExitWhileRunning(QWidget* parent, bool english) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                    QString::fromLatin1(kTextConfirmExit), QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    if (english) RelabelButtons(box);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace qx::ui
