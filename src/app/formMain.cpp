#include "app/formMain.h"

#include "app/appSettings.h"
#include "app/dataModule.h"
#include "control/controller.h"
#include "ui/errorBox.h"
#include "ui/logView.h"
#include "ui/progressBar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QWindow>
#include <algorithm>
#include <string_view>

QString sBasePath;
TfMain* fMain = nullptr;

namespace {

constexpr QChar kSeparator = QLatin1Char('/');
const QColor kWindowColour(255, 215, 174);
const QColor kFocusColour(0, 70, 160); // dark enough on the window's colour under any palette
// clang-format off
const char* const kReadableSetting =
    "Warning: %FILE% can be read by other users; it holds the database password (chmod 600 it).";
// clang-format on

QFont sansFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

} // namespace

// What the controller asks of the window, done with its components.
class WindowView final : public control::View {
public:
    explicit WindowView(TfMain& window) : m_window(window) {}

    void appendLog(std::string_view message) override { m_window.AddInfo(message); }
    void appendLogParts(std::string_view lead, std::string_view rest) override {
        m_window.AddInfo(lead, rest);
    }
    void setProgressMaximum(int maximum) override { m_window.edProgres->setMaximum(maximum); }
    void setProgressPosition(int position) override { m_window.edProgres->setPosition(position); }
    void setProgressNote(std::string_view note) override {
        m_window.edProgres->setToolTip(fromUtf8(note));
        m_window.edProgres->setAccessibleDescription(fromUtf8(note));
    }
    void enableStart(bool enabled) override { m_window.btnRun->setEnabled(enabled); }
    void showPanel(std::string_view detail) override { m_window.showPanel(fromUtf8(detail)); }
    void showError(std::string_view text) override { m_window.showErrorBox(fromUtf8(text)); }
    void breathe() override { QCoreApplication::processEvents(); }

private:
    TfMain& m_window;
};

QString baseDirectoryOf(const QString& executableDirectory, QChar separator) {
    if (separator.unicode() > 0x7f)
        return {}; // the controller's separators are ASCII, as every platform's are
    return QString::fromStdString(
        control::baseDirectoryOf(executableDirectory.toStdString(), char(separator.unicode())));
}

TfMain::TfMain(const QString& executablePath, const QString& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_executablePath(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath),
      m_settingsPath(settingsPath.isEmpty() ? settings::settingsFilePath(m_executablePath) : settingsPath) {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("Vardun - Nimbrel"));
    setFont(sansFont(11));
    // The background is fixed, so the text on it is too: any desktop palette stays legible.
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowColour);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);
    setAutoFillBackground(true);
    move(403, 329);
    setFixedSize(573, 252);

    createStartButton();

    // Visual styles: on Linux the counterpart of the manifest is simply the platform's own widget style,
    // which Qt picks by itself; the object is kept so the window has the same parts everywhere.
    XPManifest1 = new QObject(this);
    XPManifest1->setObjectName(QStringLiteral("XPManifest1"));

    createLog();

    edProgres = new ui::ProgressBar(this);
    edProgres->setObjectName(QStringLiteral("edProgres"));
    edProgres->setGeometry(8, 2, 557, 11);

    createSuccessPanel();
    createShortcuts();
    setTabOrder(btnRun, edInfo);
}

TfMain::~TfMain() = default;

void TfMain::createLog() {
    // Read-only, wrapped at its width: the vertical scroll bar is the only one.
    edInfo = new ui::LogView(this);
    edInfo->setObjectName(QStringLiteral("edInfo"));
    edInfo->setGeometry(8, 16, 557, 197);
    edInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edInfo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Tab reaches the log as well as Start.
    edInfo->setFocusPolicy(Qt::StrongFocus);
    m_logFocus = createFocusRing(edInfo);
    QPalette editPal = edInfo->palette();
    editPal.setColor(QPalette::Base, Qt::white);
    editPal.setColor(QPalette::Text, Qt::black);
    edInfo->setPalette(editPal);
    edInfo->setSaveFileStem(QStringLiteral("Nimbrel-log"));
    connect(edInfo, &ui::LogView::saveFailed, this, &TfMain::showError);
}

QFrame* TfMain::createFocusRing(QWidget* target) {
    // A ring of a colour of its own around `target`, shown while it has the focus: the platform style's own
    // mark is faint on the window's colour.
    auto* ring = new QFrame(this);
    ring->setObjectName(target->objectName() + QStringLiteral("Focus"));
    ring->setGeometry(target->geometry().adjusted(-2, -2, 2, 2));
    QPalette ringPal = ring->palette();
    ringPal.setColor(QPalette::Window, kFocusColour);
    ring->setPalette(ringPal);
    ring->setAutoFillBackground(true);
    ring->stackUnder(target);
    ring->hide();
    target->installEventFilter(this);
    return ring;
}

void TfMain::createStartButton() {
    btnRun = new QPushButton(QStringLiteral("Start"), this);
    btnRun->setObjectName(QStringLiteral("btnRun"));
    btnRun->setGeometry(208, 220, 159, 25);
    btnRun->setEnabled(false);
    btnRun->setCursor(Qt::PointingHandCursor);
    btnRun->setDefault(true);
    m_startFocus = createFocusRing(btnRun);
    connect(btnRun, &QPushButton::clicked, this, [this] { guarded([this] { btnRunClick(); }); });
}

void TfMain::createSuccessPanel() {
    panGood = new QFrame(this);
    panGood->setObjectName(QStringLiteral("panGood"));
    panGood->setGeometry(140, 60, 293, 105);
    panGood->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panGood->setPalette(palette());
    panGood->setAutoFillBackground(true);
    panGood->hide();
    // A click on the panel puts it away, so the log under it can be read.
    panGood->installEventFilter(this);

    RxLabel1 = new QLabel(QStringLiteral("Copy successful !"), panGood);
    RxLabel1->setObjectName(QStringLiteral("RxLabel1"));
    RxLabel1->setGeometry(40, 36, 206, 29);
    RxLabel1->setFont(sansFont(23, true));
    // The label sizes itself to its caption, so a wider fallback font never clips it.
    RxLabel1->resize(RxLabel1->sizeHint().expandedTo(RxLabel1->size()));

    // A second, smaller line when the outcome has more to it: in the panel's colours, whatever the desktop's.
    m_panelDetail = new QLabel(panGood);
    m_panelDetail->setObjectName(QStringLiteral("panGoodDetail"));
    m_panelDetail->setGeometry(8, 68, 277, 32);
    m_panelDetail->setFont(sansFont(11));
    m_panelDetail->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_panelDetail->setWordWrap(true);
    m_panelDetail->hide();
}

void TfMain::showPanel(const QString& detail) {
    m_panelDetail->setText(detail);
    m_panelDetail->setVisible(!detail.isEmpty());
    panGood->show();
    // The log's last rows stay in sight below the panel: the summary is put there.
    flushLog();
    const ui::LogLines& lines = edInfo->lines();
    const std::size_t stop = lines.size() > 200 ? lines.size() - 200 : 0;
    for (std::size_t i = lines.size(); i-- > stop;)
        if (lines.line(i).find(" - Summary: ") != std::string::npos) {
            edInfo->showAtBottom(qsizetype(i));
            break;
        }
}

void TfMain::askToStop() {
    // One question at a time: Escape or another close while it is asked waits for its answer.
    if (m_askingToStop || !m_controller || !m_controller->running())
        return;
    m_askingToStop = true;
    const bool stop =
        ui::askYesNo(this, ui::applicationTitle(m_executablePath), QString::fromUtf8(control::kStopQuestion));
    m_askingToStop = false;
    if (stop)
        m_controller->requestStop();
}

void TfMain::createShortcuts() {
    // Enter presses Start wherever the focus is, as a dialog's default button would; Escape asks whether to
    // stop a run, and otherwise puts the success panel away.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* press = new QShortcut(QKeySequence(key), this);
        connect(press, &QShortcut::activated, this, [this] {
            if (btnRun->isEnabled())
                btnRun->click();
        });
    }
    auto* dismiss = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(dismiss, &QShortcut::activated, this, [this] {
        if (m_controller && m_controller->running())
            askToStop();
        else
            panGood->hide();
    });
}

bool TfMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panGood && event->type() == QEvent::MouseButtonPress) {
        panGood->hide();
        return true;
    }
    if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
        if (watched == edInfo)
            m_logFocus->setVisible(event->type() == QEvent::FocusIn);
        else if (watched == btnRun)
            m_startFocus->setVisible(event->type() == QEvent::FocusIn);
    }
    return QWidget::eventFilter(watched, event);
}

void TfMain::placeInsideScreen() {
    const QScreen* screen = this->screen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    // The frame's size is known once the window exists, before it is first on the screen.
    const QMargins margins = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect frame = geometry().marginsAdded(margins);
    if (available.contains(frame))
        return;
    // Whole on the screen, as near the usual place as the screen allows; the top left corner first when the
    // screen is too small for all of it.
    const int left =
        std::max(available.left(), std::min(frame.left(), available.right() + 1 - frame.width()));
    const int top = std::max(available.top(), std::min(frame.top(), available.bottom() + 1 - frame.height()));
    move(left, top);
}

template <class Handler> void TfMain::guarded(Handler&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        showError(QString::fromUtf8(error.what()));
    } catch (...) {
        showError(QStringLiteral("Unexpected error"));
    }
    flushLog();
}

void TfMain::showError(const QString& message) {
    const QString text = ui::errorBoxText(message);
    // The box goes when it is dismissed; the log keeps what it said.
    AddInfo(QStringLiteral("Error: ") + text);
    showErrorBox(text);
}

void TfMain::showErrorBox(const QString& text) {
    flushLog();
    const QString title = ui::applicationTitle(m_executablePath);
    if (!m_inFirstShow) {
        ui::showErrorBox(this, title, text);
        return;
    }
    // During the first show the window is not on the screen yet: the box waits for it, so it opens over it.
    QMetaObject::invokeMethod(
        this, [this, title, text] { ui::showErrorBox(this, title, text); }, Qt::QueuedConnection);
}

void TfMain::flushLog() {
    edInfo->flush();
}

const ui::LogLines& TfMain::logLines() const {
    return edInfo->lines();
}

void TfMain::AddInfo(const QString& message) {
    edInfo->append(message);
}

void TfMain::AddInfo(std::string_view utf8Message) {
    // The clean-up's lines are UTF-8 already: at two lines a picture, converting them twice would show.
    edInfo->appendUtf8(utf8Message);
}

void TfMain::AddInfo(std::string_view utf8Lead, std::string_view utf8Rest) {
    edInfo->appendUtf8(utf8Lead, utf8Rest);
}

control::Controller* TfMain::controller() {
    if (!m_controller && D) {
        m_view = std::make_unique<WindowView>(*this);
        control::Setting setting;
        setting.path = m_settingsPath.toStdString();
        setting.readPassword = [path = m_settingsPath] { return settings::readDatabasePassword(path); };
        setting.readableByOthers = [path = m_settingsPath] { return settings::readableByOthers(path); };
        setting.readableWarning = kReadableSetting;
        m_controller = std::make_unique<control::Controller>(*m_view, D->myCon, D->tFoto, std::move(setting));
    }
    return m_controller.get();
}

void TfMain::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_shown || !D)
        return;
    m_shown = true;
    placeInsideScreen();
    m_inFirstShow = true;
    guarded([this] { FormShow(); });
    m_inFirstShow = false;
}

void TfMain::closeEvent(QCloseEvent* event) {
    if (m_controller && m_controller->running()) {
        // Closing the connection under the run would leave it walking a closed query: the run is asked to
        // stop instead, and the window can be closed once it has.
        event->ignore();
        askToStop();
        return;
    }
    guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TfMain::FormClose() {
    if (controller())
        controller()->close();
}

int TfMain::TestDatabase(const QString& databasePath) {
    return controller()->testDatabase(databasePath.toStdString());
}

void TfMain::FormShow() {
    QString executableDirectory = QFileInfo(m_executablePath).absolutePath();
    if (!executableDirectory.endsWith(kSeparator))
        executableDirectory += kSeparator; // the root already ends in one
    controller()->startUp(executableDirectory.toStdString());
    sBasePath = QString::fromStdString(controller()->basePath());
}

void TfMain::btnRunClick() {
    controller()->run();
}
