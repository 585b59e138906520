/*
 * Shows the desktop save dialog, filtered to text files with an all-files choice. When a test has
 * set a replacement chooser, that chooser gets the same arguments and supplies the answer.
 */
#include "ui/fileChooser.h"

#include <QFileDialog>

namespace ui {
namespace {

SaveFileChooser& chooser() {
    static SaveFileChooser instance;
    return instance;
}

} // namespace

QString chooseSaveFile(QWidget* parent, const QString& caption, const QString& proposedPath) {
    if (chooser())
        return chooser()(parent, caption, proposedPath);
    return QFileDialog::getSaveFileName(parent, caption, proposedPath,
                                        QFileDialog::tr("Text files (*.txt);;All files (*)"));
}

void setSaveFileChooser(SaveFileChooser c) {
    chooser() = std::move(c);
}

} // namespace ui
