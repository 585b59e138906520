#include "formMain.h"

#include "appSettings.h"
#include "caseIndex.h"
#include "connectionString.h"
#include "dataModule.h"
#include "errorBox.h"
#include "fileOps.h"
#include "logView.h"
#include "progressBar.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QShowEvent>
#include <algorithm>
#include <climits>
#include <optional>
#include <stdexcept>

QString sBasePath;
TfMain* fMain = nullptr;

namespace {

constexpr QChar kSeparator = QLatin1Char('/');
constexpr int kPumpIntervalMs = 5;
const QColor kWindowColour(255, 215, 174);
const char* const kPictureQuery = "SELECT * FROM tFoto";
const char* const kMainUserQuery = "SELECT * FROM tUser WHERE sMain=1";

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

// A name from the database is used as one file name inside the picture directory and nothing else.
bool isPlainFileName(const std::string& name) {
    return name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// No file can have a longer name, so such a picture is simply not there.
bool fitsFileSystem(const std::string& fileName) { return fileName.size() <= NAME_MAX; }

QString printable(const std::string& name) {
    if (std::none_of(name.begin(), name.end(), [](char c) { return (unsigned char)c < 0x20 || c == 0x7f; }))
        return QString::fromUtf8(name.data(), qsizetype(name.size()));
    QString out;
    for (QChar c : QString::fromUtf8(name.data(), qsizetype(name.size()))) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString withPath(const char* format, const std::string& path) {
    return QString::fromUtf8(format).replace(QLatin1String("%s"), printable(path));
}

std::string withoutTrailingSeparator(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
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

struct TfMain::Run {
    explicit Run(const QString& base)
        : base(base.toStdString()), foto(this->base + "Foto/"), fresh(this->base + "FotoNew/"),
          old(this->base + "Foto-Old/") {}

    std::string base;
    std::string foto;  // the picture directory
    std::string fresh; // FotoNew: what the database names
    std::string old;   // Foto-Old: what is left over

    // The names of the picture directory and of FotoNew without regard to letter case, each scanned the first
    // time a name is not found as written.
    fsops::CaseIndex fotoIndex;
    fsops::CaseIndex freshIndex;

    int moved = 0;
    int alreadyMoved = 0;
    int notFound = 0;
    int skipped = 0;
    int copied = 0;
    int failed = 0;

    enum class Lookup { Found, Missing, Ambiguous };
    Lookup findOtherCase(const std::string& fileName, std::string& actual) {
        if (!fotoIndex.built())
            fotoIndex.build(foto);
        const auto hit = fotoIndex.find(fileName);
        if (hit.match == fsops::CaseIndex::Match::Unique) {
            actual = hit.name;
            return Lookup::Found;
        }
        return hit.match == fsops::CaseIndex::Match::Ambiguous ? Lookup::Ambiguous : Lookup::Missing;
    }

    // True when FotoNew already holds the file, in any letter case: an interrupted run got it there.
    bool inFotoNew(const std::string& fileName) {
        if (fsops::fileExists(fresh + fileName))
            return true;
        if (!freshIndex.built())
            freshIndex.build(fresh);
        return freshIndex.find(fileName).match != fsops::CaseIndex::Match::None;
    }

    void movedToFotoNew(const std::string& name) {
        if (fotoIndex.built())
            fotoIndex.remove(name);
        if (freshIndex.built())
            freshIndex.add(name);
    }
};

TfMain::TfMain(const QString& executablePath, const QString& settingsPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_executablePath(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : executablePath),
      m_settingsPath(settingsPath.isEmpty() ? settings::settingsFilePath(m_executablePath) : settingsPath) {
    setObjectName(QStringLiteral("fMain"));
    setWindowTitle(QStringLiteral("Vardun - Nimbrel"));
    setFont(sansFont(11));
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kWindowColour);
    setPalette(pal);
    setAutoFillBackground(true);
    move(403, 329);
    setFixedSize(573, 252);

    btnRun = new QPushButton(QStringLiteral("Start"), this);
    btnRun->setObjectName(QStringLiteral("btnRun"));
    btnRun->setGeometry(208, 220, 159, 25);
    btnRun->setEnabled(false);
    btnRun->setCursor(Qt::PointingHandCursor);
    connect(btnRun, &QPushButton::clicked, this, [this] { guarded([this] { btnRunClick(); }); });

    // Visual styles: on Linux the counterpart of the manifest is simply the platform's own widget style,
    // which Qt picks by itself; the object is kept so the window has the same parts everywhere.
    XPManifest1 = new QObject(this);
    XPManifest1->setObjectName(QStringLiteral("XPManifest1"));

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

    edProgres = new ui::ProgressBar(this);
    edProgres->setObjectName(QStringLiteral("edProgres"));
    edProgres->setGeometry(8, 2, 557, 11);

    panGood = new QFrame(this);
    panGood->setObjectName(QStringLiteral("panGood"));
    panGood->setGeometry(140, 60, 293, 105);
    panGood->setFrameStyle(QFrame::Panel | QFrame::Raised);
    panGood->setPalette(pal);
    panGood->setAutoFillBackground(true);
    panGood->hide();

    RxLabel1 = new QLabel(QStringLiteral("Copy successful !"), panGood);
    RxLabel1->setObjectName(QStringLiteral("RxLabel1"));
    RxLabel1->setGeometry(40, 36, 206, 29);
    RxLabel1->setFont(sansFont(23, true));
    // The label sizes itself to its caption, so a wider fallback font never clips it.
    RxLabel1->resize(RxLabel1->sizeHint().expandedTo(RxLabel1->size()));

    setTabOrder(btnRun, edInfo);
}

TfMain::~TfMain() = default;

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
    flushLog();
    ui::showErrorBox(this, ui::applicationTitle(m_executablePath), ui::errorBoxText(message));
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
    guarded([this] { FormShow(); });
}

void TfMain::closeEvent(QCloseEvent* event) {
    if (m_running) {
        // Closing the connection under the run would leave it walking a closed query.
        event->ignore();
        AddInfo(QStringLiteral("The clean-up is still running: the window can be closed when it has finished."));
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

    const bool hasFoto = fsops::directoryExists((base + QStringLiteral("Foto")).toStdString());
    if (hasFoto)
        AddInfo(QStringLiteral("Directory FOTO exists!!!"));
    if (fsops::directoryExists((base + QStringLiteral("FotoNew")).toStdString()))
        AddInfo(QStringLiteral("FotoNew exists: an earlier run did not finish; Start finishes it."));
    if (hasFoto && fsops::entryExists((base + QStringLiteral("Foto-Old")).toStdString()))
        AddInfo(QStringLiteral("Foto-Old exists: move it away first, Start will not swap the directories "
                               "while it is there."));

    const QString databasePath = base + QStringLiteral("Vardun.dll");
    if (!fsops::fileExists(databasePath.toStdString()))
        return;
    AddInfo(QStringLiteral("Database exists!!!"));
    if (TestDatabase(databasePath) != 1)
        return;

    D->tFoto.setSql(kPictureQuery);
    try {
        D->tFoto.open();
        AddInfo(QStringLiteral("Table open!!!"));
        AddInfo(QStringLiteral("   Po\u010Det fotek:%1").arg(D->tFoto.recordCount()));
        btnRun->setEnabled(true);
    } catch (const std::exception& error) {
        // Start stays disabled; the reason goes to the log rather than a box.
        AddInfo(QStringLiteral("The picture table could not be opened: %1").arg(QString::fromUtf8(error.what())));
    }
}

void TfMain::movePicture(Run& run, const std::string& fileName, const char* logFormat) {
    std::string name = fileName;
    AddInfo(withPath(logFormat, run.foto + name));
    if (!fitsFileSystem(name)) {
        ++run.notFound;
        return;
    }
    fsops::Outcome outcome = fsops::moveFileNoReplace(run.foto + name, run.fresh + name);
    if (outcome.status == fsops::Status::SourceMissing) {
        if (fsops::fileExists(run.fresh + name)) {
            ++run.alreadyMoved; // by a run that was interrupted
            return;
        }
        switch (run.findOtherCase(fileName, name)) {
        case Run::Lookup::Missing:
            if (run.inFotoNew(fileName))
                ++run.alreadyMoved;
            else
                ++run.notFound;
            return;
        case Run::Lookup::Ambiguous:
            ++run.skipped;
            AddInfo(withPath("Not moved: several files in Foto match %s without regard to letter case",
                             fileName));
            return;
        case Run::Lookup::Found:
            outcome = fsops::moveFileNoReplace(run.foto + name, run.fresh + name);
            break;
        }
    }
    switch (outcome.status) {
    case fsops::Status::Done:
        ++run.moved;
        run.movedToFotoNew(name);
        break;
    case fsops::Status::SourceMissing:
        ++run.notFound;
        break;
    case fsops::Status::TargetExists:
        if (fsops::fileExists(run.fresh + name)) {
            // The file already in FotoNew is the one that stays; this one goes to Foto-Old with the rest.
            ++run.alreadyMoved;
            AddInfo(withPath("Already in FotoNew, left in Foto: %s", run.foto + name));
        } else {
            ++run.failed;
            AddInfo(withPath("Could not move %s: the name is taken in FotoNew by something that is not a file",
                             run.foto + name));
        }
        break;
    case fsops::Status::SameFile:
    case fsops::Status::Failed:
        ++run.failed;
        AddInfo(QStringLiteral("Could not move: %1").arg(QString::fromUtf8(outcome.reason)));
        break;
    }
}

void TfMain::copyUserPicture(Run& run, const std::string& fileName, const char* logFormat) {
    if (fileName.empty())
        return;
    if (!isPlainFileName(fileName)) {
        ++run.skipped;
        AddInfo(withPath("Skipped a picture name that is not a plain file name: \"%s\"", fileName));
        return;
    }
    std::string name = fileName;
    if (!fitsFileSystem(name)) {
        ++run.notFound;
        return;
    }
    if (!fsops::fileExists(run.foto + name) && run.findOtherCase(fileName, name) != Run::Lookup::Found) {
        // After an interrupted swap the copy made before it is all there is.
        if (run.inFotoNew(fileName))
            ++run.alreadyMoved;
        else
            ++run.notFound;
        return;
    }
    AddInfo(withPath(logFormat, run.foto + name));
    const fsops::Outcome outcome = fsops::copyFileReplace(run.foto + name, run.fresh + name);
    if (outcome.ok() || outcome.status == fsops::Status::SameFile) {
        ++run.copied;
    } else {
        ++run.failed;
        AddInfo(QStringLiteral("Could not copy: %1").arg(QString::fromUtf8(outcome.reason)));
    }
}

void TfMain::swapDirectories(Run& run) {
    const std::string foto = withoutTrailingSeparator(run.foto);
    const std::string fresh = withoutTrailingSeparator(run.fresh);
    const std::string old = withoutTrailingSeparator(run.old);

    const fsops::Outcome first = fsops::renameDirectoryNoReplace(foto, old);
    if (!first.ok() && first.status != fsops::Status::SourceMissing)
        throw std::runtime_error("Foto could not be renamed to Foto-Old (" + first.reason +
                                 "). Nothing was swapped: the pictures the database names are in FotoNew");
    const fsops::Outcome second = fsops::renameDirectoryNoReplace(fresh, foto);
    if (!second.ok()) {
        std::string message = "FotoNew could not be renamed to Foto (" + second.reason + ")";
        if (first.ok()) {
            const fsops::Outcome back = fsops::renameDirectoryNoReplace(old, foto);
            message += back.ok() ? ". Foto-Old was renamed back to Foto; the pictures the database names are in "
                                   "FotoNew"
                                 : ". Foto-Old could not be renamed back to Foto either (" + back.reason +
                                       "): the old pictures are in Foto-Old, the named ones in FotoNew";
        }
        throw std::runtime_error(message);
    }
    // Both renames must survive a power cut together with the moves before them.
    const fsops::Outcome synced = fsops::syncDirectory(run.base.empty() ? "." : withoutTrailingSeparator(run.base));
    if (!synced.ok())
        AddInfo(QStringLiteral("Warning: %1").arg(QString::fromUtf8(synced.reason)));
}

void TfMain::btnRunClick() {
    btnRun->setEnabled(false);
    m_running = true;
    const auto runEnded = qScopeGuard([this] { m_running = false; });

    Run run(sBasePath);
    if (fsops::directoryExists(run.foto) && fsops::entryExists(withoutTrailingSeparator(run.old)))
        throw std::runtime_error("Foto-Old already exists, so Foto cannot take its name. Move Foto-Old away, "
                                 "then start the tool again; nothing was moved");

    // A bare directory name cannot be created, only found in the current directory.
    if (run.base.empty() && !fsops::directoryExists("FotoNew"))
        throw std::runtime_error("Unable to create directory");
    const fsops::Outcome created = fsops::createPath(withoutTrailingSeparator(run.fresh));
    if (!created.ok())
        throw std::runtime_error("Unable to create directory " + run.fresh + " (" + created.reason + ")");
    fsops::removeStaleTemporaries(run.fresh);

    D->tFoto.first();
    edProgres->setMaximum(D->tFoto.recordCount());
    while (!D->tFoto.eof()) {
        processPendingMessages();
        edProgres->setPosition(D->tFoto.recNo());
        const std::string picture = D->tFoto.fieldAsString("fFoto");
        if (isPlainFileName(picture)) {
            movePicture(run, picture + ".jpg", "Copy small from: %s");
            processPendingMessages();
            movePicture(run, picture + "B.jpg", "Copy big from: %s");
        } else {
            ++run.skipped;
            AddInfo(withPath("Skipped a picture name that is not a plain file name: \"%s\"", picture));
        }
        processPendingMessages();
        D->tFoto.next();
    }

    D->tFoto.close();
    D->tFoto.setSql(kMainUserQuery);
    D->tFoto.open();
    if (!D->tFoto.eof()) {
        copyUserPicture(run, D->tFoto.fieldAsString("uLogo"), "Copy logo from: %s");
        copyUserPicture(run, D->tFoto.fieldAsString("uArea1"), "Copy area from: %s");
    }
    D->tFoto.close();
    processPendingMessages(true);

    const long leftOver = fsops::countEntries(run.foto);
    AddInfo(QStringLiteral("Summary: %1 pictures moved, %2 already in FotoNew, %3 named pictures not found, "
                           "%4 names skipped, %5 files left for Foto-Old")
                .arg(run.moved)
                .arg(run.alreadyMoved)
                .arg(run.notFound)
                .arg(run.skipped)
                .arg(leftOver < 0 ? 0 : leftOver));
    if (run.failed > 0)
        throw std::runtime_error(std::to_string(run.failed) +
                                 " files could not be moved or copied (see the log), so the directories were not "
                                 "swapped. FotoNew keeps what was moved; start the tool again once the cause is "
                                 "mended and it finishes the job");

    swapDirectories(run);
    if (D->myCon.connected())
        D->myCon.close();
    panGood->show();
}
