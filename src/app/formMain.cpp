#include "formMain.h"

#include "appSettings.h"
#include "cleanupRun.h"
#include "connectionString.h"
#include "dataModule.h"
#include "errorBox.h"
#include "jetError.h"
#include "logView.h"
#include "progressBar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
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
constexpr int kPumpIntervalMs = 5;
const QColor kWindowColour(255, 215, 174);
const char* const kPictureQuery = "SELECT * FROM tFoto";
const char* const kMainUserQuery = "SELECT * FROM tUser WHERE sMain=1";
const char* const kRefusedPassword = "Not a valid password";
const char* const kDatabaseChangedAtStart =
    "Vardun.dll has changed since the tool started (it was replaced or written to), so nothing was moved. "
    "Close "
    "the tool and start it again: it then works from the database as it is now";
const char* const kDatabaseChangedDuringRun = "Vardun.dll changed while the pictures were being moved, so "
                                              "the main user's pictures were not copied and the "
                                              "directories were not swapped. FotoNew keeps what was moved; "
                                              "start the tool again and it finishes the job";

QFont sansFont(int pixelSize, bool bold = false) {
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

// The platform's line splitter: a line break at the very end does not start a further, empty line.
QStringList splitLines(const QString& text) {
    if (text.isEmpty())
        return {};
    QStringList lines = text.split(QLatin1Char('\n'));
    if (text.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    return lines;
}

} // namespace

QString baseDirectoryOf(const QString& executableDirectory, QChar separator) {
    QString text = executableDirectory;
    text.replace(separator, QLatin1Char('\n'));
    const QStringList lines = splitLines(text);
    QString base;
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        base += lines[i] + separator;
    return base;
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
    edInfo->setFocusPolicy(Qt::ClickFocus);
    QPalette editPal = edInfo->palette();
    editPal.setColor(QPalette::Base, Qt::white);
    editPal.setColor(QPalette::Text, Qt::black);
    edInfo->setPalette(editPal);
    edInfo->setSaveFileStem(QStringLiteral("Nimbrel-log"));
    connect(edInfo, &ui::LogView::saveFailed, this, &TfMain::showError);
}

void TfMain::createStartButton() {
    btnRun = new QPushButton(QStringLiteral("Start"), this);
    btnRun->setObjectName(QStringLiteral("btnRun"));
    btnRun->setGeometry(208, 220, 159, 25);
    btnRun->setEnabled(false);
    btnRun->setCursor(Qt::PointingHandCursor);
    btnRun->setDefault(true);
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
}

void TfMain::createShortcuts() {
    // Enter presses Start wherever the focus is, as a dialog's default button would; Escape puts the success
    // panel away.
    for (const int key : {int(Qt::Key_Return), int(Qt::Key_Enter)}) {
        auto* press = new QShortcut(QKeySequence(key), this);
        connect(press, &QShortcut::activated, this, [this] {
            if (btnRun->isEnabled())
                btnRun->click();
        });
    }
    auto* dismiss = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(dismiss, &QShortcut::activated, panGood, &QWidget::hide);
}

bool TfMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == panGood && event->type() == QEvent::MouseButtonPress) {
        panGood->hide();
        return true;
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

void TfMain::processPendingMessages(bool always) {
    // Events are handled at most every few milliseconds: a screen refresh is 16 ms, and asking the event loop
    // three times a record costs more than the file moves themselves.
    if (!always && m_pumpClock.isValid() && m_pumpClock.elapsed() < kPumpIntervalMs)
        return;
    QCoreApplication::processEvents();
    m_pumpClock.start();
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
    if (m_running) {
        // Closing the connection under the run would leave it walking a closed query.
        event->ignore();
        const QString text =
            QStringLiteral("The clean-up is still running: the window can be closed when it has finished.");
        AddInfo(text);
        // The line may land far down a long log: a small box says it too, without stopping the run.
        if (!findChild<QMessageBox*>(QStringLiteral("stillRunning"))) {
            auto* notice = new QMessageBox(QMessageBox::Information, ui::applicationTitle(m_executablePath),
                                           text, QMessageBox::Ok, this);
            notice->setObjectName(QStringLiteral("stillRunning"));
            notice->setAttribute(Qt::WA_DeleteOnClose);
            notice->setModal(false);
            notice->show();
        }
        return;
    }
    guarded([this] { FormClose(); });
    QWidget::closeEvent(event);
}

void TfMain::FormClose() {
    if (D && D->myCon.connected())
        D->myCon.close();
}

std::uint32_t TfMain::databasePassword() {
    const std::uint32_t value = settings::readDatabasePassword(m_settingsPath);
    if (!m_warnedReadable && settings::readableByOthers(m_settingsPath)) {
        m_warnedReadable = true;
        AddInfo(QStringLiteral("Warning: %1 can be read by other users; it holds the database password "
                               "(chmod 600 it).")
                    .arg(m_settingsPath));
    }
    return value;
}

int TfMain::TestDatabase(const QString& databasePath) {
    const std::string password = std::to_string(databasePassword());
    D->myCon.setConnectionString(jet::buildConnectionString(databasePath.toStdString(), password));
    int result = 0;
    try {
        D->myCon.open();
        AddInfo(QStringLiteral("Database open !"));
        result = 1;
    } catch (...) {
        D->myCon.close();
        throw;
    }
    D->myCon.close();
    return result;
}

void TfMain::FormShow() {
    QString executableDirectory = QFileInfo(m_executablePath).absolutePath();
    if (!executableDirectory.endsWith(kSeparator))
        executableDirectory += kSeparator; // the root already ends in one
    const QString base = baseDirectoryOf(executableDirectory, kSeparator);
    AddInfo(base);
    sBasePath = base;

    m_cleanup = std::make_unique<cleanup::Run>(base.toStdString(),
                                               [this](std::string_view message) { AddInfo(message); });
    const bool alone = m_cleanup->lockFolder();
    const bool readable = m_cleanup->findFolder();
    const cleanup::DataFolder& folder = m_cleanup->folder();
    if (folder.foto.isDirectory)
        AddInfo(QStringLiteral("Directory FOTO exists!!!"));
    // While another Nimbrel works on the folder, what the folder holds is its run's business, not news.
    const bool startable = readable && alone && m_cleanup->reportFolder();

    const QString databasePath = QString::fromStdString(folder.pathOf(folder.database));
    if (!folder.database.isFile) {
        if (readable && !folder.database.ambiguous())
            AddInfo(folder.database.found()
                        ? QStringLiteral("Database not found: %1 is not a file").arg(databasePath)
                        : QStringLiteral("Database not found: %1").arg(databasePath));
        return;
    }
    AddInfo(QStringLiteral("Database exists!!!"));
    if (startable)
        m_cleanup->startListing(); // Foto is listed while the database is read
    m_cleanup->rememberDatabase();
    try {
        if (TestDatabase(databasePath) != 1)
            return;
    } catch (const jet::Error& error) {
        if (std::string_view(error.what()) == kRefusedPassword)
            AddInfo(QStringLiteral("The database refused the password. The password is the setting %1 in %2: "
                                   "set it to the database's password, then start the tool again.")
                        .arg(QLatin1String(settings::kPasswordKey), m_settingsPath));
        throw;
    }
    const MainUserPictures user = readMainUser();

    D->tFoto.setSql(kPictureQuery);
    try {
        D->tFoto.open();
        AddInfo(QStringLiteral("Table open!!!"));
        AddInfo(QStringLiteral("   Po\u010Det fotek:%1").arg(D->tFoto.recordCount()));
        if (startable && previewRun(user))
            btnRun->setEnabled(true);
    } catch (const std::exception& error) {
        // Start stays disabled; the reason goes to the log rather than a box.
        AddInfo(
            QStringLiteral("The picture table could not be opened: %1").arg(QString::fromUtf8(error.what())));
    }
}

TfMain::MainUserPictures TfMain::readMainUser() {
    // Only for the preview: the run reads the main user again after the pictures, and reports what fails
    // then.
    MainUserPictures user;
    D->tFoto.setSql(kMainUserQuery);
    try {
        D->tFoto.open();
        if (!D->tFoto.eof()) {
            user.found = true;
            user.logo = D->tFoto.fieldAsString("uLogo");
            user.area = D->tFoto.fieldAsString("uArea1");
        }
    } catch (const std::exception& error) {
        user.problem = error.what();
    }
    D->tFoto.close();
    return user;
}

bool TfMain::previewRun(const MainUserPictures& user) {
    if (!m_cleanup->listPictures())
        return false;
    if (m_cleanup->resumingSwap())
        return true; // nothing is left to move, only the swap to finish
    m_cleanup->beginPreview();
    try {
        // A group of records at a time, their names announced first, so that their look-ups are fetched
        // ahead.
        constexpr std::size_t kGroup = 32;
        std::vector<std::string> pictures;
        std::vector<std::string> names;
        D->tFoto.first();
        while (!D->tFoto.eof()) {
            pictures.clear();
            names.clear();
            for (; pictures.size() < kGroup && !D->tFoto.eof(); D->tFoto.next()) {
                pictures.push_back(D->tFoto.fieldAsString("fFoto"));
                names.push_back(pictures.back() + ".jpg");
                names.push_back(pictures.back() + "B.jpg");
            }
            m_cleanup->expect(names);
            for (std::size_t i = 0; i < pictures.size(); ++i)
                if (m_cleanup->acceptName(pictures[i])) {
                    m_cleanup->movePicture(names[2 * i], cleanup::Picture::Small);
                    m_cleanup->movePicture(names[2 * i + 1], cleanup::Picture::Big);
                }
        }
        if (user.found) {
            m_cleanup->copyUserPicture(user.logo, cleanup::Picture::Logo);
            m_cleanup->copyUserPicture(user.area, cleanup::Picture::Area);
        }
        m_cleanup->endPreview();
    } catch (const std::exception& error) {
        m_cleanup->endPreview();
        AddInfo(QStringLiteral("The preview is incomplete: %1").arg(QString::fromUtf8(error.what())));
    }
    // Said before Start, so that nobody learns it only once every picture has moved, or never: a logo left
    // out of Foto is missing from the site.
    if (!user.problem.empty())
        AddInfo(
            QStringLiteral("The main user cannot be read (%1): Start moves the pictures into FotoNew, then "
                           "stops before the directories are swapped. Mend the database first.")
                .arg(QString::fromStdString(user.problem)));
    else if (!user.found)
        AddInfo(QStringLiteral("No main user in tUser (no row with sMain=1): no logo or area picture will be "
                               "copied."));
    D->tFoto.first();
    return true;
}

void TfMain::btnRunClick() {
    btnRun->setEnabled(false);
    m_running = true;
    const auto runEnded = qScopeGuard([this] { m_running = false; });
    if (m_cleanup->databaseChanged())
        throw cleanup::Error(kDatabaseChangedAtStart);
    m_cleanup->begin();
    if (m_cleanup->resumingSwap()) {
        // The moves were made by the run that was cut off in the middle of the swap.
        m_cleanup->swapDirectories();
        if (D->myCon.connected())
            D->myCon.close();
        panGood->show();
        return;
    }

    D->tFoto.first();
    edProgres->setMaximum(D->tFoto.recordCount());
    while (!D->tFoto.eof()) {
        processPendingMessages();
        edProgres->setPosition(D->tFoto.recNo());
        const std::string picture = D->tFoto.fieldAsString("fFoto");
        if (m_cleanup->acceptName(picture)) {
            m_cleanup->movePicture(picture + ".jpg", cleanup::Picture::Small);
            processPendingMessages();
            m_cleanup->movePicture(picture + "B.jpg", cleanup::Picture::Big);
        }
        processPendingMessages();
        D->tFoto.next();
    }

    D->tFoto.close();
    if (m_cleanup->databaseChanged())
        throw cleanup::Error(kDatabaseChangedDuringRun);
    D->tFoto.setSql(kMainUserQuery);
    D->tFoto.open();
    if (!D->tFoto.eof()) {
        m_cleanup->copyUserPicture(D->tFoto.fieldAsString("uLogo"), cleanup::Picture::Logo);
        m_cleanup->copyUserPicture(D->tFoto.fieldAsString("uArea1"), cleanup::Picture::Area);
    }
    D->tFoto.close();
    processPendingMessages(true);

    m_cleanup->finish();
    m_cleanup->swapDirectories();
    if (D->myCon.connected())
        D->myCon.close();
    panGood->show();
}
