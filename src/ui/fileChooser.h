// Asking the user for a file to write: the desktop's save dialog, reached through one replaceable function so
// tests can record the question and answer it instead of blocking.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Shows a modal save dialog titled `caption` that starts at `proposedPath` and asks before replacing a file.
// Returns the path chosen, or empty text when the user cancels.
QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& proposedPath);

// Replaces the dialog; pass an empty function to restore it. For tests.
using SaveFileChooser =
    std::function<QString(QWidget* parent, const QString& caption, const QString& proposedPath)>;
void setSaveFileChooser(SaveFileChooser chooser);

} // namespace ui
