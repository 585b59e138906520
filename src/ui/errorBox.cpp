/*
 * Shows error boxes and yes/no questions, and builds their text and title. Each goes through a
 * presenter kept in a function-local static. The presenter starts empty, which means the real
 * modal QMessageBox is shown; a test can set a function that is called instead with the same
 * arguments.
 */
#include "ui/errorBox.h"

#include <QFileInfo>
#include <QMessageBox>

namespace ui {
namespace {

// Built on first use, so it exists before any caller or setter reaches it.
ErrorBoxPresenter& presenter() {
    static ErrorBoxPresenter instance;
    return instance;
}

QuestionPresenter& questionPresenter() {
    static QuestionPresenter instance;
    return instance;
}

} // namespace

QString errorBoxText(const QString& message) {
    // "Disk full" becomes "Disk full.", while "Done!" and "Done." stay as they are, since '!' and
    // '.' do not sort after '.'.
    if (!message.isEmpty() && message.back() > QLatin1Char('.'))
        return message + QLatin1Char('.');
    return message;
}

QString applicationTitle(const QString& executablePath) {
    QString name = QFileInfo(executablePath).fileName();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        name.truncate(dot);
    if (name.size() > 1)
        name = name.left(1) + name.mid(1).toLower();
    return name;
}

void showErrorBox(QWidget* parent, const QString& title, const QString& text) {
    if (presenter()) {
        presenter()(parent, title, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok, parent);
    box.exec();
}

void setErrorBoxPresenter(ErrorBoxPresenter p) {
    presenter() = std::move(p);
}

bool askYesNo(QWidget* parent, const QString& title, const QString& question) {
    if (questionPresenter())
        return questionPresenter()(parent, title, question);
    QMessageBox box(QMessageBox::Question, title, question, QMessageBox::Yes | QMessageBox::No, parent);
    // Enter alone answers No.
    box.setDefaultButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

void setQuestionPresenter(QuestionPresenter p) {
    questionPresenter() = std::move(p);
}

} // namespace ui
