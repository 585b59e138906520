// The controller without any window: a View that records what it is asked, over a real data folder and its
// database. What fails during the start-up inspection is said for what it is.
#include "control/controller.h"
#include "jet/jetConnection.h"
#include "jet/jetQuery.h"
#include "siteBuilder.h"
#include "support/listCompare.h"

#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>
#include <string>

namespace {

constexpr std::uint32_t kPassword = 4000000123u;

// Records the log and the boxes; throws `failure` when asked to log a line that begins with `failAt`.
class RecordingView final : public control::View {
public:
    QStringList log;
    QStringList boxes;
    bool startEnabled = false;
    std::string failAt;
    std::string failure;

    void appendLog(std::string_view message) override {
        if (!failAt.empty() && message.substr(0, failAt.size()) == failAt)
            throw std::runtime_error(failure);
        log << QString::fromUtf8(message.data(), qsizetype(message.size()));
    }
    void setProgressMaximum(int) override {}
    void setProgressPosition(int) override {}
    void setProgressNote(std::string_view) override {}
    void enableStart(bool enabled) override { startEnabled = enabled; }
    void showPanel(std::string_view) override {}
    void showError(std::string_view text) override {
        boxes << QString::fromUtf8(text.data(), qsizetype(text.size()));
    }
    void breathe() override {}
};

} // namespace

class ControllerTest : public QObject {
    Q_OBJECT
private slots:
    void failuresOfTheInspectionAreSaidForWhatTheyAre_data();
    void failuresOfTheInspectionAreSaidForWhatTheyAre();
};

void ControllerTest::failuresOfTheInspectionAreSaidForWhatTheyAre_data() {
    QTest::addColumn<QString>("failAt");  // the line the View refuses to log
    QTest::addColumn<QString>("logged");  // what the log ends with
    QTest::addColumn<QStringList>("boxes");
    // A failure inside the preview is no failure of the picture table: it ends the handler as any other.
    QTest::newRow("the preview's line") << "Preview:" << "Error: the log is full." << QStringList{"the log is full."};
    // The table's own failures stay in the log, Start disabled, no box.
    QTest::newRow("the table's line") << "Table open!!!" << "The picture table could not be opened: the log is full"
                                      << QStringList{};
}

void ControllerTest::failuresOfTheInspectionAreSaidForWhatTheyAre() {
    QFETCH(QString, failAt);
    QFETCH(QString, logged);
    QFETCH(QStringList, boxes);
    QTemporaryDir tmp;
    site::SiteBuilder site(tmp.path().toStdString() + "/site");
    site.writeDatabase({site::SiteBuilder::fotoTable({std::string("a")}), site::SiteBuilder::userTable({{"", ""}})},
                       std::to_string(kPassword));
    site.writeFile("Foto/a.jpg", "a");

    RecordingView view;
    view.failAt = failAt.toStdString();
    view.failure = "the log is full";
    jet::Connection connection;
    jet::Query query("tFoto", connection);
    control::Controller controller(
        view, connection, query,
        {"/nowhere/Nimbrel.ini", [] { return kPassword; }, [] { return false; }, ""});
    controller.startUp(site.toolsDir() + "/");
    QVERIFY2(!view.log.isEmpty(), "nothing was logged");
    QCOMPARE(view.log.last(), logged);
    QCOMPARE(view.boxes, boxes);
    QVERIFY(!view.startEnabled);
    controller.close();
}

QTEST_GUILESS_MAIN(ControllerTest)
#include "controllerTest.moc"
