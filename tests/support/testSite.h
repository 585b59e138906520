// A data folder in a temporary directory plus the real window and data module on it, with error boxes and
// questions recorded instead of shown (a question is answered with `answerYes`).
#pragma once

#include "app/dataModule.h"
#include "app/formMain.h"
#include "siteBuilder.h"
#include "ui/errorBox.h"
#include "ui/logView.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

inline constexpr const char* kTestPassword = "4000000123";

struct Box {
    QString title;
    QString text;
};

class TestSite {
public:
    TestSite() : m_site(m_tmp.path().toStdString() + "/site") {
        ui::setErrorBoxPresenter([this](QWidget*, const QString& title, const QString& text) {
            boxes.push_back({title, text});
        });
        ui::setQuestionPresenter([this](QWidget*, const QString&, const QString& question) {
            questions << question;
            return answerYes;
        });
    }
    ~TestSite() {
        closeWindow();
        ui::setErrorBoxPresenter({});
        ui::setQuestionPresenter({});
    }

    site::SiteBuilder& site() { return m_site; }
    QString root() const { return QString::fromStdString(m_site.root()); }
    QString path(const QString& relative) const { return root() + QLatin1Char('/') + relative; }

    // A typical data folder: a database naming `names`, the main user, the setting, and the named files.
    void standard(const std::vector<jetwrite::Value>& names,
                  const site::MainUser& user = {"logo.gif", "area.jpg"}) {
        m_site.writeDatabase({site::SiteBuilder::fotoTable(names), site::SiteBuilder::userTable({user})},
                             kTestPassword);
        m_site.writeSettings(kTestPassword);
    }
    void file(const std::string& relative) {
        m_site.writeFile(relative, site::SiteBuilder::contentFor(relative));
    }

    // Creates the window and the data module in the program's order and shows the window (first show).
    TfMain& open(const QString& executablePath = QString(), const QString& settingsPath = QString()) {
        window = std::make_unique<TfMain>(
            executablePath.isEmpty() ? QString::fromStdString(m_site.executablePath()) : executablePath,
            settingsPath);
        fMain = window.get();
        data = std::make_unique<TD>();
        D = data.get();
        window->show();
        // A box of the first show waits for the window to be on the screen.
        QCoreApplication::processEvents();
        window->flushLog();
        return *window;
    }
    void pressStart() {
        QVERIFY(window->btnRun->isEnabled());
        window->btnRun->click(); // synchronous: the run starts before any queued event is handled
        window->flushLog();
    }
    void closeWindow() {
        if (window)
            window->close();
        window.reset();
        fMain = nullptr;
        D = nullptr;
        data.reset();
    }

    // The log's messages without their time stamps.
    QStringList log() const {
        window->flushLog();
        QStringList messages;
        const QStringList lines = QString::fromStdString(window->logLines().text()).split(QLatin1Char('\n'));
        for (const QString& line : lines)
            if (!line.isEmpty())
                messages << line.mid(11);
        return messages;
    }
    // Sorted relative names of the regular files in a directory of the site ("" when missing).
    QStringList files(const QString& relativeDir) const {
        QStringList names;
        for (const auto& [name, bytes] : site::readTree(path(relativeDir).toStdString()))
            names << QString::fromStdString(name);
        return names;
    }

    std::vector<Box> boxes;
    QStringList questions;
    bool answerYes = false;
    std::unique_ptr<TfMain> window;
    std::unique_ptr<TD> data;

private:
    QTemporaryDir m_tmp;
    site::SiteBuilder m_site;
};
