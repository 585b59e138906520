// The end of a run on small real folders, one source for Linux and Windows (under Wine there): the data
// folder's fixed names found in any letter case, and the swap, by two renames and one entry at a time,
// while the run still holds Foto and FotoNew open (on Windows their handles share deletion, so the
// directories can be renamed under them). Afterwards Foto holds what FotoNew held, Foto-Old what Foto held,
// and nothing else is left behind.
#include "cleanup/directorySwap.h"
#include "cleanup/cleanupError.h"
#include "cleanup/dataFolder.h"
#include "fsops/directory.h"
#include "support/doctestStrings.h"
#include "support/fixture.h"

#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using fixture::names;
using fixture::pathOf;

using Names = std::vector<std::string>;

} // namespace

TEST_CASE("the swap leaves Foto with what FotoNew held and Foto-Old with the rest") {
    const struct {
        const char* name;
        cleanup::DirectorySwap::Way way;
        const char* foto; // the picture directory's spelling on disk
    } cases[] = {
        {"two renames", cleanup::DirectorySwap::Way::Renames, "Foto"},
        {"one entry at a time", cleanup::DirectorySwap::Way::EntryByEntry, "Foto"},
        {"two renames, Foto spelled in lower case", cleanup::DirectorySwap::Way::Renames, "foto"},
        {"one entry at a time, Foto spelled in lower case", cleanup::DirectorySwap::Way::EntryByEntry,
         "foto"},
    };
    for (const auto& c : cases) {
        SUBCASE(c.name) {
            fixture::TempDir folder;
            const std::string foto = folder / c.foto;
            const std::string fotoNew = folder / "FotoNew";
            REQUIRE(fixture::makePath(foto + cleanup::kPathSeparator + "sub"));
            REQUIRE(fixture::makeDir(fotoNew));
            REQUIRE(fixture::writeFile(foto + cleanup::kPathSeparator + "car12.jpg", "named, moved already"));
            REQUIRE(fixture::writeFile(foto + cleanup::kPathSeparator + "old.jpg", "named by nothing"));
            REQUIRE(fixture::writeFile(
                foto + cleanup::kPathSeparator + "sub" + cleanup::kPathSeparator + "x.jpg", "x"));
            REQUIRE(fixture::writeFile(fotoNew + cleanup::kPathSeparator + "car12.jpg", "named"));
            REQUIRE(fixture::writeFile(fotoNew + cleanup::kPathSeparator + "Žluťoučký kůň.jpg", "named too"));
            REQUIRE(fixture::writeFile(folder / "Vardun.dll", "database"));

            cleanup::DataFolder data;
            std::string reason;
            REQUIRE_MESSAGE(cleanup::findDataFolder(folder.path() + cleanup::kPathSeparator, data, reason),
                            reason);
            CHECK(data.foto.name() == c.foto);
            CHECK(data.foto.isDirectory);
            CHECK(data.fotoNew.isDirectory);
            CHECK(!data.fotoOld.found());
            CHECK(data.database.isFile);

            // As the run does: the folder and both picture directories are open while the swap renames them.
            fsops::Directory base, heldFoto, heldFotoNew;
            REQUIRE(fsops::Directory::open(folder.path(), base).ok());
            REQUIRE(fsops::Directory::openAt(base, data.foto.name(), heldFoto).ok());
            REQUIRE(fsops::Directory::openAt(base, data.fotoNew.name(), heldFotoNew).ok());
            try {
                cleanup::DirectorySwap(base, data, true).run(c.way);
            } catch (const cleanup::Error& e) {
                FAIL(e.what());
            }
            heldFoto.close();
            heldFotoNew.close();

            Names expected{c.foto, "Foto-Old", "Vardun.dll"};
            std::sort(expected.begin(), expected.end());
            CHECK(names(folder.path()) == expected);
            const std::string now = folder / c.foto;
            CHECK(names(now) == Names{"car12.jpg", "Žluťoučký kůň.jpg"});
            CHECK(fixture::readFile(now + cleanup::kPathSeparator + "car12.jpg") == "named");
            const std::string old = folder / "Foto-Old";
            CHECK(names(old) == Names{"car12.jpg", "old.jpg", "sub"});
            CHECK(fixture::readFile(old + cleanup::kPathSeparator + "car12.jpg") == "named, moved already");
            CHECK(fixture::readFile(old + cleanup::kPathSeparator + "sub" + cleanup::kPathSeparator +
                                    "x.jpg") == "x");
        }
    }
}

TEST_CASE("a swap that cannot rename FotoNew puts Foto back and says where the pictures are") {
    fixture::TempDir folder;
    REQUIRE(fixture::makeDir(folder / "Foto"));
    REQUIRE(fixture::writeFile(folder / "Foto" + cleanup::kPathSeparator + "old.jpg", "old"));
    REQUIRE(fixture::makeDir(folder / "FotoNew"));
    REQUIRE(fixture::writeFile(folder / "FotoNew" + cleanup::kPathSeparator + "car12.jpg", "named"));
    cleanup::DataFolder data;
    std::string reason;
    REQUIRE(cleanup::findDataFolder(folder.path() + cleanup::kPathSeparator, data, reason));
    // FotoNew is gone by the time the swap comes to it.
    fs::rename(pathOf(folder / "FotoNew"), pathOf(folder / "Elsewhere"));
    fsops::Directory base;
    REQUIRE(fsops::Directory::open(folder.path(), base).ok());
    std::string message;
    try {
        cleanup::DirectorySwap(base, data, true).run(cleanup::DirectorySwap::Way::Renames);
    } catch (const cleanup::Error& e) {
        message = e.what();
    }
    CHECK_MESSAGE(message.rfind("FotoNew could not be renamed to Foto (", 0) == 0, message);
    CHECK_MESSAGE(message.find("Foto-Old was renamed back to Foto") != std::string::npos, message);
    CHECK(names(folder.path()) == Names{"Elsewhere", "Foto"});
    CHECK(fixture::readFile(folder / "Foto" + cleanup::kPathSeparator + "old.jpg") == "old");
}
