// The case-insensitive index over real directories: which name a look-up finds, when it refuses to choose,
// how removals keep it in step, and that a directory it cannot read leaves no stale index behind.
#include "caseIndex.h"
#include "asNobody.h"
#include "fixture.h"

#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using fsops::CaseIndex;
using Match = fsops::CaseIndex::Match;

// Lets QTest hold Match in a data column, which addColumn<Match> and QFETCH need.
Q_DECLARE_METATYPE(fsops::CaseIndex::Match)

namespace {

// Readable names for failure messages; "?" covers a value outside the enum.
const char* matchName(Match match) {
    switch (match) {
    case Match::None:
        return "None";
    case Match::Unique:
        return "Unique";
    case Match::Ambiguous:
        return "Ambiguous";
    }
    return "?";
}

// Failure text showing what the index returned, e.g. Ambiguous "" or Unique "car12.jpg".
QByteArray describe(const CaseIndex::Result& result) {
    return QByteArray(matchName(result.match)) + " \"" + QByteArray::fromStdString(result.name) + "\"";
}

// A directory holding one empty file per name; names are raw bytes, so they need not be UTF-8.
bool makeFiles(const std::string& dir, const QByteArrayList& names) {
    // Stops at the first file that cannot be written, so a false return can leave the directory
    // partly filled.
    for (const QByteArray& name : names)
        if (!fixture::writeFile(dir + "/" + name.toStdString(), ""))
            return false;
    return true;
}

// Names that are not UTF-8 are beyond QTemporaryDir's clean-up.
struct RemovedAtEnd {
    std::string path;
    // Declared after the QTemporaryDir in find(), so it is destroyed first and removes the names
    // the QTemporaryDir could not remove.
    ~RemovedAtEnd() { fixture::removeTree(path); }
};

} // namespace

// Each _data function feeds its slot row by row through QFETCH.
class CaseIndexTest : public QObject {
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void keptInStep_data();
    void keptInStep();
    void build_data();
    void build();
};

void CaseIndexTest::find_data() {
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Match>("expected");
    QTest::addColumn<QByteArray>("found");

    // Only the exact name matches: car13.jpg differs by more than case.
    QTest::newRow("exact name") << QByteArrayList{"car12.jpg", "car13.jpg"} << QByteArray("car12.jpg")
                                << Match::Unique << QByteArray("car12.jpg");
    QTest::newRow("other case") << QByteArrayList{"CAR12.JPG"} << QByteArray("car12.jpg") << Match::Unique
                                << QByteArray("CAR12.JPG");
    // car12.jpg is a different name, not a case variant, so car12B.jpg finds car12b.jpg alone.
    QTest::newRow("big picture stored with a small b")
        << QByteArrayList{"car12.jpg", "car12b.jpg"} << QByteArray("car12B.jpg") << Match::Unique
        << QByteArray("car12b.jpg");
    QTest::newRow("Czech capitals") << QByteArrayList{"ŘEPA.jpg"} << QByteArray("řepa.jpg") << Match::Unique
                                    << QByteArray("ŘEPA.jpg");
    // Ř folds to ř, not to r, so repa.jpg is no candidate and the match stays unique.
    QTest::newRow("Czech, a háček is not letter case")
        << QByteArrayList{"řepa.jpg", "repa.jpg"} << QByteArray("ŘEPA.JPG") << Match::Unique
        << QByteArray("řepa.jpg");
    // The Kelvin sign folds together with k, so a plain ASCII query finds the name stored with it.
    QTest::newRow("Kelvin sign folds to k") << QByteArrayList{"\u212Aolo.jpg"} << QByteArray("kolo.jpg")
                                            << Match::Unique << QByteArray("\u212Aolo.jpg");
    QTest::newRow("two names alike") << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArray("Photo.jpg")
                                     << Match::Ambiguous << QByteArray();
    // An exact spelling does not win: when two names fold alike, the index refuses to choose.
    QTest::newRow("two names alike, one spelled as asked")
        << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArray("photo.jpg") << Match::Ambiguous
        << QByteArray();
    QTest::newRow("Czech names alike") << QByteArrayList{"ŘEPA.jpg", "řepa.jpg"} << QByteArray("Řepa.jpg")
                                       << Match::Ambiguous << QByteArray();
    QTest::newRow("no such name") << QByteArrayList{"car12.jpg"} << QByteArray("car13.jpg") << Match::None
                                  << QByteArray();
    QTest::newRow("empty directory") << QByteArrayList{} << QByteArray("car12.jpg") << Match::None
                                     << QByteArray();
    // A name that is not UTF-8 is still found byte for byte.
    QTest::newRow("name not UTF-8, same bytes") << QByteArrayList{"\xff"
                                                                  "car.jpg"}
                                                << QByteArray("\xff"
                                                              "car.jpg")
                                                << Match::Unique
                                                << QByteArray("\xff"
                                                              "car.jpg");
    // Such a name is not case-folded, so a query in other case finds nothing.
    QTest::newRow("name not UTF-8, other case") << QByteArrayList{"\xff"
                                                                  "car.jpg"}
                                                << QByteArray("\xff"
                                                              "CAR.jpg")
                                                << Match::None << QByteArray();
}

void CaseIndexTest::find() {
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, query);
    QFETCH(Match, expected);
    QFETCH(QByteArray, found);

    // The files go into a Foto subdirectory so RemovedAtEnd can remove it whole, whatever bytes
    // the names hold.
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/Foto";
    const RemovedAtEnd cleanup{dir};
    QVERIFY(fixture::makeDir(dir));
    QVERIFY(makeFiles(dir, names));

    CaseIndex index;
    // built() must agree with what build() returned.
    QVERIFY(index.build(dir));
    QVERIFY(index.built());
    const CaseIndex::Result result = index.find(query.toStdString());
    // Rows with None or Ambiguous expect an empty name, so the index must return no name in those
    // cases either.
    QVERIFY2(result.match == expected && result.name == found.toStdString(), describe(result));
}

void CaseIndexTest::keptInStep_data() {
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArrayList>("removed");
    QTest::addColumn<QByteArrayList>("added"); // after the removals
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Match>("expected");
    QTest::addColumn<QByteArray>("found");

    // Removing the only match leaves nothing for a query in other case.
    QTest::newRow("the only match") << QByteArrayList{"car12.jpg", "car13.jpg"} << QByteArrayList{"car12.jpg"} << QByteArrayList{}
                                    << QByteArray("CAR12.jpg") << Match::None << QByteArray();
    QTest::newRow("one of two alike leaves the other")
        << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArrayList{"PHOTO.jpg"} << QByteArrayList{} << QByteArray("Photo.JPG")
        << Match::Unique << QByteArray("photo.jpg");
    QTest::newRow("one of two Czech names alike")
        << QByteArrayList{"ŘEPA.jpg", "řepa.jpg"} << QByteArrayList{"ŘEPA.jpg"} << QByteArrayList{} << QByteArray("Řepa.jpg")
        << Match::Unique << QByteArray("řepa.jpg");
    QTest::newRow("both of two alike")
        << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArrayList{}
        << QByteArray("photo.jpg") << Match::None << QByteArray();
    // Removal goes by the exact stored name: CAR12.jpg is not car12.jpg, so car12.jpg stays
    // indexed.
    QTest::newRow("a name in other case is not the file's name")
        << QByteArrayList{"car12.jpg"} << QByteArrayList{"CAR12.jpg"} << QByteArrayList{} << QByteArray("car12.jpg")
        << Match::Unique << QByteArray("car12.jpg");
    // Removing a name that was never indexed changes nothing.
    QTest::newRow("a name never indexed")
        << QByteArrayList{"car12.jpg"} << QByteArrayList{"car13.jpg"} << QByteArrayList{} << QByteArray("car12.jpg")
        << Match::Unique << QByteArray("car12.jpg");
    QTest::newRow("a moved-in name is found in other case")
        << QByteArrayList{"a.jpg"} << QByteArrayList{} << QByteArrayList{"Car12.JPG"} << QByteArray("car12.jpg")
        << Match::Unique << QByteArray("Car12.JPG");
    // Adding a name already indexed does not make the look-up ambiguous.
    QTest::newRow("adding a name twice keeps one")
        << QByteArrayList{"car12.jpg"} << QByteArrayList{} << QByteArrayList{"car12.jpg"} << QByteArray("CAR12.JPG")
        << Match::Unique << QByteArray("car12.jpg");
    QTest::newRow("an added name alike an indexed one makes both ambiguous")
        << QByteArrayList{"car12.jpg"} << QByteArrayList{} << QByteArrayList{"CAR12.jpg"} << QByteArray("car12.JPG")
        << Match::Ambiguous << QByteArray();
}

void CaseIndexTest::keptInStep() {
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArrayList, removed);
    QFETCH(QByteArrayList, added);
    QFETCH(QByteArray, query);
    QFETCH(Match, expected);
    QFETCH(QByteArray, found);

    QTemporaryDir tmp;
    // Every name here is UTF-8, so QTemporaryDir's own clean-up is enough.
    const std::string dir = tmp.path().toStdString();
    QVERIFY(makeFiles(dir, names));

    CaseIndex index;
    QVERIFY(index.build(dir));
    // Only the index changes; the files stay as made, so the result shows the index's own
    // bookkeeping and not a fresh read.
    for (const QByteArray& name : removed)
        index.remove(name.toStdString());
    for (const QByteArray& name : added)
        index.add(name.toStdString());
    const CaseIndex::Result result = index.find(query.toStdString());
    QVERIFY2(result.match == expected && result.name == found.toStdString(), describe(result));
}

void CaseIndexTest::build_data() {
    QTest::addColumn<QString>("second"); // what the index is rebuilt from
    QTest::addColumn<bool>("readable");

    // Each row rebuilds an index already built from first, to see what a second build leaves.
    QTest::newRow("another directory") << "directory" << true;
    QTest::newRow("missing directory") << "missing" << false;
    QTest::newRow("a file, not a directory") << "file" << false;
    QTest::newRow("unreadable directory") << "unreadable" << false;
}

void CaseIndexTest::build() {
    QFETCH(QString, second);
    QFETCH(bool, readable);

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string first = root + "/first";
    const std::string other = root + "/second";
    QVERIFY(fixture::makeDir(first));
    QVERIFY(makeFiles(first, {"first.jpg"}));
    if (second == "directory" || second == "unreadable") {
        QVERIFY(fixture::makeDir(other));
        QVERIFY(makeFiles(other, {"second.jpg"}));
    }
    if (second == "file")
        QVERIFY(fixture::writeFile(other, "not a directory"));

    CaseIndex index;
    QVERIFY(index.build(first));
    bool built = false;
    if (second == "unreadable") {
        // The tree is handed over and the directory's mode set to 0 before switching user, while
        // the test still has the rights to do both.
        QVERIFY(AsNobody::handOver(root));
        QVERIFY(::chmod(other.c_str(), 0) == 0);
        {
            AsNobody nobody;
            // Without the switch the test still runs as root, which reads a mode-0 directory
            // anyway. The mode is put back before skipping so the directory can be removed.
            if (!nobody.active()) {
                ::chmod(other.c_str(), 0755);
                QSKIP("running as root without CAP_SETUID: an unreadable directory cannot be made to count");
            }
            // The rebuild runs inside the scope, while nobody is the acting user.
            built = index.build(other);
        }
        // Mode 0755 again so QTemporaryDir can remove second.
        QVERIFY(::chmod(other.c_str(), 0755) == 0);
    } else {
        built = index.build(other);
    }

    // A failed rebuild must return false and leave built() false as well.
    QCOMPARE(built, readable);
    QCOMPARE(index.built(), readable);
    // Whatever happened, nothing of the first directory may still be found.
    QCOMPARE(matchName(index.find("FIRST.jpg").match), "None");
    // A good rebuild finds the second directory's file in other case; a failed one finds nothing
    // at all.
    QCOMPARE(matchName(index.find("SECOND.jpg").match), readable ? "Unique" : "None");
}

QTEST_GUILESS_MAIN(CaseIndexTest)
#include "caseIndexTest.moc"
