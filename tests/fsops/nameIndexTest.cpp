// The name index over real directories: which entry a look-up finds (as written, in another normal form, in
// other letter case), when it refuses to choose, how marks steer look-ups, and that a directory it cannot
// read leaves no stale index behind.
#include "fsops/nameIndex.h"
#include "asNobody.h"
#include "fixture.h"
#include "tmpfsMount.h"

#include <QTemporaryDir>
#include <QTest>

#include <climits>
#include <memory>

#include <sys/stat.h>

using fsops::NameIndex;
using Match = fsops::NameIndex::Match;

Q_DECLARE_METATYPE(fsops::NameIndex::Match)

namespace {

const char* matchName(Match match) {
    switch (match) {
    case Match::Exact:
        return "Exact";
    case Match::SameNormalForm:
        return "SameNormalForm";
    case Match::OtherCase:
        return "OtherCase";
    case Match::Ambiguous:
        return "Ambiguous";
    case Match::None:
        return "None";
    }
    return "?";
}

// The match and the entry's name ("" unless one entry was found).
QByteArray describe(const NameIndex& index, const NameIndex::Found& found) {
    const std::string_view name = found.id == NameIndex::kNone ? std::string_view() : index.name(found.id);
    return QByteArray(matchName(found.match)) + " \"" + QByteArray(name.data(), qsizetype(name.size())) +
           "\"";
}

QByteArray expected(Match match, const QByteArray& name) {
    return QByteArray(matchName(match)) + " \"" + name + "\"";
}

// A directory holding one empty file per name; names are raw bytes, so they need not be UTF-8.
bool makeFiles(const std::string& dir, const QByteArrayList& names) {
    for (const QByteArray& name : names)
        if (!fixture::writeFile(dir + "/" + name.toStdString(), ""))
            return false;
    return true;
}

// NTFS and exFAT hold names of 255 UTF-16 characters, which FUSE lists in UTF-8 of up to 1024 bytes; the
// test's own file system holds 255 bytes. Longer names go into the index as an index kept in step with its
// directory takes them, after the scan.
QByteArrayList longerThanHere(const QByteArrayList& names) {
    QByteArrayList longer;
    for (const QByteArray& name : names)
        if (name.size() > NAME_MAX)
            longer << name;
    return longer;
}

QByteArrayList fitHere(const QByteArrayList& names) {
    QByteArrayList fit;
    for (const QByteArray& name : names)
        if (name.size() <= NAME_MAX)
            fit << name;
    return fit;
}

QByteArray repeated(const char* utf8, int times) {
    return QByteArray(utf8).repeated(times);
}

// Names that are not UTF-8 are beyond QTemporaryDir's clean-up.
struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() { fixture::removeTree(path); }
};

} // namespace

class NameIndexTest : public QObject {
    Q_OBJECT

private slots:
    void find_data();
    void find();
    void marks_data();
    void marks();
    void kindsAndGrowth();
    void build_data();
    void build();
    void aLargeDirectoryIsListedWhole_data();
    void aLargeDirectoryIsListedWhole();
    void largeArraysKeepWhatIsWritten();
};

void NameIndexTest::find_data() {
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<Match>("expected");
    QTest::addColumn<QByteArray>("found");

    QTest::newRow("exact name") << QByteArrayList{"car12.jpg", "car13.jpg"} << QByteArray("car12.jpg")
                                << Match::Exact << QByteArray("car12.jpg");
    QTest::newRow("other case") << QByteArrayList{"CAR12.JPG"} << QByteArray("car12.jpg") << Match::OtherCase
                                << QByteArray("CAR12.JPG");
    QTest::newRow("big picture stored with a small b")
        << QByteArrayList{"car12.jpg", "car12b.jpg"} << QByteArray("car12B.jpg") << Match::OtherCase
        << QByteArray("car12b.jpg");
    QTest::newRow("Czech capitals") << QByteArrayList{"ŘEPA.jpg"} << QByteArray("řepa.jpg")
                                    << Match::OtherCase << QByteArray("ŘEPA.jpg");
    QTest::newRow("Czech, a háček is not letter case")
        << QByteArrayList{"řepa.jpg", "repa.jpg"} << QByteArray("ŘEPA.JPG") << Match::OtherCase
        << QByteArray("řepa.jpg");
    QTest::newRow("Kelvin sign folds to k") << QByteArrayList{"\u212Aolo.jpg"} << QByteArray("kolo.jpg")
                                            << Match::OtherCase << QByteArray("\u212Aolo.jpg");
    QTest::newRow("decomposed on disk, composed asked")
        << QByteArrayList{"r\u030Cepa.jpg"} << QByteArray("\u0159epa.jpg") << Match::SameNormalForm
        << QByteArray("r\u030Cepa.jpg");
    QTest::newRow("composed on disk, decomposed asked")
        << QByteArrayList{"\u0159epa.jpg"} << QByteArray("r\u030Cepa.jpg") << Match::SameNormalForm
        << QByteArray("\u0159epa.jpg");
    QTest::newRow("decomposed on disk, other case asked")
        << QByteArrayList{"R\u030CEPA.JPG"} << QByteArray("\u0159epa.jpg") << Match::OtherCase
        << QByteArray("R\u030CEPA.JPG");
    QTest::newRow("same normal form beats other case")
        << QByteArrayList{"r\u030Cepa.jpg", "\u0158EPA.jpg"} << QByteArray("\u0159epa.jpg")
        << Match::SameNormalForm << QByteArray("r\u030Cepa.jpg");
    QTest::newRow("two names alike") << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArray("Photo.jpg")
                                     << Match::Ambiguous << QByteArray();
    QTest::newRow("two names alike, one spelled as asked")
        << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArray("photo.jpg") << Match::Exact
        << QByteArray("photo.jpg");
    QTest::newRow("Czech names alike") << QByteArrayList{"ŘEPA.jpg", "řepa.jpg"} << QByteArray("Řepa.jpg")
                                       << Match::Ambiguous << QByteArray();
    QTest::newRow("no such name") << QByteArrayList{"car12.jpg"} << QByteArray("car13.jpg") << Match::None
                                  << QByteArray();
    QTest::newRow("empty directory") << QByteArrayList{} << QByteArray("car12.jpg") << Match::None
                                     << QByteArray();
    QTest::newRow("name not UTF-8, same bytes") << QByteArrayList{"\xff"
                                                                  "car.jpg"}
                                                << QByteArray("\xff"
                                                              "car.jpg")
                                                << Match::Exact
                                                << QByteArray("\xff"
                                                              "car.jpg");
    QTest::newRow("name not UTF-8, other case") << QByteArrayList{"\xff"
                                                                  "car.jpg"}
                                                << QByteArray("\xff"
                                                              "CAR.jpg")
                                                << Match::None << QByteArray();

    // 200 x "č" and ".jpg": 204 characters, as NTFS and exFAT hold them, and 404 bytes of UTF-8.
    const QByteArray longCzech = repeated("\u010D", 200) + ".jpg";
    QTest::newRow("name of 404 bytes, as written")
        << QByteArrayList{"car12.jpg", longCzech} << longCzech << Match::Exact << longCzech;
    QTest::newRow("name of 404 bytes, other case")
        << QByteArrayList{repeated("\u010C", 200) + ".JPG"} << longCzech << Match::OtherCase
        << repeated("\u010C", 200) + ".JPG";
    QTest::newRow("name of 604 bytes decomposed on disk, 404 composed asked")
        << QByteArrayList{repeated("c\u030C", 200) + ".jpg"} << longCzech << Match::SameNormalForm
        << repeated("c\u030C", 200) + ".jpg";
    QTest::newRow("name of 1024 bytes, the longest FUSE lists, other case")
        << QByteArrayList{QByteArray(1020, 'P') + ".JPG"} << QByteArray(1020, 'p') + ".jpg"
        << Match::OtherCase << QByteArray(1020, 'P') + ".JPG";
    QTest::newRow("long names alike in their first 255 bytes are told apart")
        << QByteArrayList{QByteArray(300, 'a') + "1.jpg", QByteArray(300, 'a') + "2.jpg"}
        << QByteArray(300, 'A') + "2.JPG" << Match::OtherCase << QByteArray(300, 'a') + "2.jpg";
    QTest::newRow("a long name is not its first 255 bytes")
        << QByteArrayList{QByteArray(255, 'x')} << QByteArray(300, 'x') + ".jpg" << Match::None
        << QByteArray();
    QTest::newRow("a long name is not its first 255 bytes, the other way")
        << QByteArrayList{QByteArray(300, 'x') + ".jpg"} << QByteArray(255, 'x') << Match::None
        << QByteArray();
}

void NameIndexTest::find() {
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArray, query);
    QFETCH(Match, expected);
    QFETCH(QByteArray, found);

    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/Foto";
    const RemovedAtEnd cleanup{dir};
    QVERIFY(fixture::makeDir(dir));
    QVERIFY(makeFiles(dir, fitHere(names)));

    NameIndex index;
    std::string reason;
    QVERIFY2(index.build(dir, reason), reason.c_str());
    for (const QByteArray& name : longerThanHere(names))
        index.add(name.toStdString(), fsops::EntryKind::File);
    QCOMPARE(index.size(), std::size_t(names.size()));
    QCOMPARE(describe(index, index.find(query.toStdString())), ::expected(expected, found));
}

void NameIndexTest::marks_data() {
    QTest::addColumn<QByteArrayList>("names");
    QTest::addColumn<QByteArrayList>("marked"); // carry the mark 1
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<int>("skip");
    QTest::addColumn<int>("need");
    QTest::addColumn<Match>("expected");
    QTest::addColumn<QByteArray>("found");

    QTest::newRow("a marked entry is passed over")
        << QByteArrayList{"car12.jpg", "car13.jpg"} << QByteArrayList{"car12.jpg"} << QByteArray("CAR12.jpg")
        << 1 << 0 << Match::None << QByteArray();
    QTest::newRow("one of two alike marked leaves the other")
        << QByteArrayList{"photo.jpg", "PHOTO.jpg"} << QByteArrayList{"PHOTO.jpg"} << QByteArray("Photo.JPG")
        << 1 << 0 << Match::OtherCase << QByteArray("photo.jpg");
    QTest::newRow("one of two Czech names alike marked")
        << QByteArrayList{"ŘEPA.jpg", "řepa.jpg"} << QByteArrayList{"ŘEPA.jpg"} << QByteArray("Řepa.jpg") << 1
        << 0 << Match::OtherCase << QByteArray("řepa.jpg");
    QTest::newRow("the exact name marked, the other case taken")
        << QByteArrayList{"car12.jpg", "CAR12.jpg"} << QByteArrayList{"car12.jpg"} << QByteArray("car12.jpg")
        << 1 << 0 << Match::OtherCase << QByteArray("CAR12.jpg");
    QTest::newRow("only marked ones, when asked for")
        << QByteArrayList{"car12.jpg", "CAR12.jpg"} << QByteArrayList{"CAR12.jpg"} << QByteArray("car12.JPG")
        << 0 << 1 << Match::OtherCase << QByteArray("CAR12.jpg");
    QTest::newRow("only marked ones, none marked")
        << QByteArrayList{"car12.jpg"} << QByteArrayList{} << QByteArray("car12.jpg") << 0 << 1 << Match::None
        << QByteArray();
    QTest::newRow("another mark does not count")
        << QByteArrayList{"car12.jpg"} << QByteArrayList{"car12.jpg"} << QByteArray("car12.jpg") << 2 << 0
        << Match::Exact << QByteArray("car12.jpg");
}

void NameIndexTest::marks() {
    QFETCH(QByteArrayList, names);
    QFETCH(QByteArrayList, marked);
    QFETCH(QByteArray, query);
    QFETCH(int, skip);
    QFETCH(int, need);
    QFETCH(Match, expected);
    QFETCH(QByteArray, found);

    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    QVERIFY(makeFiles(dir, names));
    NameIndex index;
    std::string reason;
    QVERIFY2(index.build(dir, reason), reason.c_str());
    for (const QByteArray& name : marked) {
        const NameIndex::Found entry = index.find(name.toStdString());
        QCOMPARE(matchName(entry.match), "Exact");
        index.mark(entry.id, 1);
    }
    const NameIndex::Filter filter{std::uint8_t(skip), std::uint8_t(need)};
    QCOMPARE(describe(index, index.find(query.toStdString(), filter)), ::expected(expected, found));
    index.unmarkAll(1);
    for (const QByteArray& name : marked)
        QCOMPARE(matchName(index.find(name.toStdString(), {1, 0}).match), "Exact");
}

void NameIndexTest::kindsAndGrowth() {
    // Enough names to make the table grow several times; every one is still found, with its kind.
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString();
    QByteArrayList names;
    for (int i = 0; i < 3000; ++i)
        names << QByteArray("Pic") + QByteArray::number(i) + ".JPG";
    QVERIFY(makeFiles(dir, names));
    QVERIFY(fixture::makeDir(dir + "/sub"));
    QVERIFY(::symlink("Pic1.JPG", (dir + "/link.jpg").c_str()) == 0);
    NameIndex index;
    std::string reason;
    QVERIFY2(index.build(dir, reason), reason.c_str());
    QCOMPARE(index.size(), std::size_t(3002));
    for (int i = 0; i < 3000; i += 7) {
        const NameIndex::Found found = index.find("pic" + std::to_string(i) + ".jpg");
        QCOMPARE(matchName(found.match), "OtherCase");
        QCOMPARE(index.kind(found.id), fsops::EntryKind::File);
    }
    QCOMPARE(index.kind(index.find("sub").id), fsops::EntryKind::Directory);
    QCOMPARE(index.kind(index.find("link.jpg").id), fsops::EntryKind::Link);
    QCOMPARE(matchName(index.find("pic3000.jpg").match), "None");

    // As many names of the lengths NTFS and exFAT hold, added after the scan (see longerThanHere): megabytes
    // of names, each found whole with its kind, whether it is ASCII or not.
    const fsops::EntryKind kinds[] = {fsops::EntryKind::File, fsops::EntryKind::Directory,
                                      fsops::EntryKind::Link, fsops::EntryKind::Other};
    auto longName = [](int i) {
        return (i % 2 == 0 ? repeated("\u0158", 300 + i % 200) : QByteArray(600 + i % 400, 'Q')) +
               QByteArray::number(i) + ".JPG";
    };
    std::size_t longest = 0;
    for (int i = 0; i < 3000; ++i) {
        index.add(longName(i).toStdString(), kinds[i % 4]);
        longest = std::max(longest, std::size_t(longName(i).size()));
    }
    QCOMPARE(index.size(), std::size_t(6002));
    QCOMPARE(index.longestName(), longest);
    for (int i = 0; i < 3000; i += 7) {
        const NameIndex::Found found = index.find(QString::fromUtf8(longName(i)).toLower().toStdString());
        QCOMPARE(describe(index, found), ::expected(Match::OtherCase, longName(i)));
        QCOMPARE(index.kind(found.id), kinds[i % 4]);
        QCOMPARE(matchName(index.find(longName(i).toStdString()).match), "Exact");
    }
    for (int i = 0; i < 3000; i += 7)
        QCOMPARE(index.kind(index.find("pic" + std::to_string(i) + ".jpg").id), fsops::EntryKind::File);
}

void NameIndexTest::build_data() {
    QTest::addColumn<QString>("second"); // what the index is rebuilt from
    QTest::addColumn<bool>("readable");

    QTest::newRow("another directory") << "directory" << true;
    QTest::newRow("missing directory") << "missing" << false;
    QTest::newRow("a file, not a directory") << "file" << false;
    QTest::newRow("unreadable directory") << "unreadable" << false;
}

void NameIndexTest::build() {
    QFETCH(QString, second);
    QFETCH(bool, readable);

    QTemporaryDir tmp;
    const std::string root = tmp.path().toStdString();
    const std::string first = root + "/first";
    const std::string other = root + "/second";
    QVERIFY(fixture::makeDir(first));
    QVERIFY(makeFiles(first, {"first.jpg", QByteArray(200, 'f')}));
    if (second == "directory" || second == "unreadable") {
        QVERIFY(fixture::makeDir(other));
        QVERIFY(makeFiles(other, {"second.jpg"}));
    }
    if (second == "file")
        QVERIFY(fixture::writeFile(other, "not a directory"));

    NameIndex index;
    std::string reason;
    QVERIFY(index.build(first, reason));
    bool built = false;
    if (second == "unreadable") {
        QVERIFY(AsNobody::handOver(root));
        QVERIFY(::chmod(other.c_str(), 0) == 0);
        {
            AsNobody nobody;
            if (!nobody.active()) {
                ::chmod(other.c_str(), 0755);
                QSKIP("running as root without CAP_SETUID: an unreadable directory cannot be made to count");
            }
            built = index.build(other, reason);
        }
        QVERIFY(::chmod(other.c_str(), 0755) == 0);
    } else {
        built = index.build(other, reason);
    }

    QCOMPARE(built, readable);
    QCOMPARE(reason.empty(), readable);
    // Whatever happened, nothing of the first directory may still be found.
    QCOMPARE(matchName(index.find("FIRST.jpg").match), "None");
    QCOMPARE(matchName(index.find("SECOND.jpg").match), readable ? "OtherCase" : "None");
    QCOMPARE(index.longestName(), readable ? std::string("second.jpg").size() : 0);
}

void NameIndexTest::aLargeDirectoryIsListedWhole_data() {
    QTest::addColumn<QString>("where");
    QTest::addColumn<int>("files");
    // Where the file system orders a large directory by the names' hashes (ext4, as the temporary folder
    // often is), its two halves are listed at once; elsewhere, and when small, in one go.
    QTest::newRow("temporary folder, a few") << "temporary" << 5;
    QTest::newRow("temporary folder, many") << "temporary" << 40000;
    QTest::newRow("tmpfs, many") << "tmpfs" << 40000;
}

void NameIndexTest::aLargeDirectoryIsListedWhole() {
    QFETCH(QString, where);
    QFETCH(int, files);
    QTemporaryDir tmp;
    const std::string dir = tmp.path().toStdString() + "/Foto";
    QVERIFY(fixture::makeDir(dir));
    std::unique_ptr<TmpfsMount> mount;
    if (where == "tmpfs") {
        TmpfsMount::isolate();
        mount = std::make_unique<TmpfsMount>(dir, "64m");
        if (!mount->mounted())
            QSKIP(mount->error().c_str());
    }
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        names.push_back("p" + std::to_string(i) + (i % 2 ? "B.jpg" : ".jpg"));
        QVERIFY(fixture::writeFile(dir + "/" + names.back(), ""));
    }
    NameIndex index;
    std::string reason;
    QVERIFY2(index.build(dir, reason), reason.c_str());
    QCOMPARE(index.size(), names.size());
    std::vector<bool> seen(names.size(), false);
    for (const std::string& name : names) {
        const NameIndex::Found found = index.find(name);
        QVERIFY2(found.match == Match::Exact, name.c_str());
        QVERIFY2(!seen[found.id], name.c_str());
        seen[found.id] = true;
        QCOMPARE(index.name(found.id), std::string_view(name));
    }
}

void NameIndexTest::largeArraysKeepWhatIsWritten() {
    // Grown one value at a time from the ordinary heap past the size mapped on its own, and through several
    // mappings after it: every value survives each move, and the mapped arrays start on a 2 MiB boundary.
    std::vector<std::uint64_t, fsops::LargeArrayAllocator<std::uint64_t>> values;
    const std::size_t count = 3 * fsops::largeArray::kLargeBytes / sizeof(std::uint64_t) + 7;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(i * 2654435761u);
        if (values.capacity() * sizeof(std::uint64_t) >= fsops::largeArray::kLargeBytes)
            QCOMPARE(reinterpret_cast<std::uintptr_t>(values.data()) % fsops::largeArray::kPiece,
                     std::uintptr_t(0));
    }
    for (std::size_t i = 0; i < count; ++i)
        if (values[i] != i * 2654435761u)
            QFAIL(("value " + std::to_string(i) + " was lost").c_str());

    // Sizes around the threshold and the pieces' size, written to their last byte and given back.
    for (const std::size_t bytes : {fsops::largeArray::kLargeBytes - 1, fsops::largeArray::kLargeBytes,
                                    fsops::largeArray::kLargeBytes + 1, 5 * fsops::largeArray::kPiece + 1}) {
        std::vector<char, fsops::LargeArrayAllocator<char>> chars(bytes, 'x');
        chars.back() = 'y';
        QCOMPARE(chars[bytes - 2], 'x');
        QCOMPARE(chars.back(), 'y');
    }
}

QTEST_GUILESS_MAIN(NameIndexTest)
#include "nameIndexTest.moc"
