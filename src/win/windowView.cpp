/*
 * Forwards the controller's view calls to the main window and converts its UTF-8 text to UTF-16. A
 * log line is stored in the log book before the window is told that lines were added.
 */
#include "win/windowView.h"

#include "win/winText.h"

namespace win {

void WindowView::appendLog(std::string_view message) {
    m_log.addInfo(message);
    m_window.linesAdded();
}

void WindowView::setProgressNote(std::string_view note) {
    m_window.setProgressNote(utf8ToUtf16(note));
}

void WindowView::showPanel(std::string_view detail) {
    m_window.showPanel(utf8ToUtf16(detail));
}

void WindowView::showError(std::string_view text) {
    m_window.errorBox(utf8ToUtf16(text));
}

} // namespace win
