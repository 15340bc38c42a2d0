// The question asked when the window is closed while the converter runs.
#pragma once

#include <functional>

class QMessageBox;
class QWidget;

namespace qx::ui {

// True to close. `english`: the English variant relabels the box's buttons.
using ConfirmClose = std::function<bool(QWidget* parent, bool english)>;

// "Executing now / Do you want to exit?" with Yes and No, No the default.
bool AskExitWhileRunning(QWidget* parent, bool english);

// The English variant's button labels, applied to this one box only.
void RelabelButtons(QMessageBox& box);

}  // namespace qx::ui
