// The standard error box: what the user sees when an error ends an event handler. Its text and title follow
// fixed rules; showing it goes through one replaceable function so tests can record boxes instead of
// blocking.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// The message with a full stop added when it is not empty and its last character sorts after '.'
// (so none is added after "!", ")", a blank or a full stop).
QString errorBoxText(const QString& message);

// The application title made from the executable's path: the file name without its directory, cut at its
// first full stop, every character after the first in lower case ("NIMBREL.EXE" -> "Nimbrel").
QString applicationTitle(const QString& executablePath);

// Shows a modal box with a stop icon and one OK button. Returns when the user has dismissed it (or at once
// when a test has replaced the presenter).
void showErrorBox(QWidget* parent, const QString& title, const QString& text);

// Replaces how boxes are shown; pass an empty function to restore the real box. For tests.
using ErrorBoxPresenter = std::function<void(QWidget* parent, const QString& title, const QString& text)>;
void setErrorBoxPresenter(ErrorBoxPresenter presenter);

// Asks a question with Yes and No buttons, No the default; true for Yes. Returns when it is answered (or at
// once with the recorded answer when a test has replaced the presenter).
bool askYesNo(QWidget* parent, const QString& title, const QString& question);

using QuestionPresenter = std::function<bool(QWidget* parent, const QString& title, const QString& question)>;
void setQuestionPresenter(QuestionPresenter presenter);

} // namespace ui
