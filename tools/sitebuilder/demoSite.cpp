// demosite DIR: builds the demo data folder in DIR (which must not exist yet): Tools/Nimbrel.ini, Vardun.dll with
// a few dozen pictures and a main user, and Foto/ with real JPEGs, some named by the database and some not.
#include "siteBuilder.h"

#include <QGuiApplication>
#include <cstdio>
#include <filesystem>

namespace {

constexpr const char* kPassword = "1234567890";

const char* const kNamed[] = {
    "auto12",        "chata-Šumava",  "kostel_Žďár",  "zámek01",      "řeka-Vltava", "most-Karlův",
    "náměstí",       "hrad_Křivoklát", "louka",       "vinice-Mělník", "pivovar",    "rozhledna",
    "údolí",         "jezero",        "skály-Český-ráj", "mlýn",      "kaple",       "sad-jabloně",
    "nádraží",       "tramvaj",       "koně",         "zahrada",      "věž",         "stodola",
    "potok",         "les-zima",      "pole-léto",    "kašna",        "radnice",     "hřbitov",
};
const char* const kUnnamed[] = {"stary-banner", "test", "auto11", "kopie-hrad", "zima-2009", "DSC0042"};

} // namespace

int main(int argc, char** argv) {
    // The JPEG encoder needs a GUI application object, but never a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: demosite DIR\n");
        return 2;
    }
    const std::string root = argv[1];
    if (std::filesystem::exists(root)) {
        std::fprintf(stderr, "demosite: %s exists already\n", root.c_str());
        return 1;
    }
    try {
        site::SiteBuilder site(root);
        std::vector<jetwrite::Value> names;
        std::uint32_t seed = 1;
        for (const char* name : kNamed) {
            names.emplace_back(name);
            site.writeJpeg("Foto/" + std::string(name) + ".jpg", 96, 72, seed);
            site.writeJpeg("Foto/" + std::string(name) + "B.jpg", 480, 360, seed++);
        }
        // Named, but its files were lost long ago; and one stored in other letter case.
        names.emplace_back("chybějící");
        names.emplace_back("Hrad-Karlštejn");
        site.writeJpeg("Foto/hrad-karlštejn.jpg", 96, 72, seed);
        site.writeJpeg("Foto/hrad-karlštejnB.jpg", 480, 360, seed++);
        for (const char* name : kUnnamed) {
            site.writeJpeg("Foto/" + std::string(name) + ".jpg", 96, 72, seed);
            site.writeJpeg("Foto/" + std::string(name) + "B.jpg", 480, 360, seed++);
        }
        site.writeJpeg("Foto/logo-firmy.jpg", 200, 60, 99);
        site.writeJpeg("Foto/mapa-oblasti.jpg", 400, 300, 98);
        site.writeFile("Foto/Thumbs.db", std::string(64, '\0'));

        const jetwrite::Table users = site::SiteBuilder::userTable(
            {{"", "", 0}, {"logo-firmy.jpg", "mapa-oblasti.jpg", 1}, {"jiny-logo.jpg", "", 0}});
        site.writeDatabase({site::SiteBuilder::fotoTable(names), users}, kPassword);
        site.writeSettings(kPassword);
        std::printf("%s: %zu picture records, %zu files in Foto\n", root.c_str(), names.size(),
                    std::size(kNamed) * 2 + 2 + std::size(kUnnamed) * 2 + 3);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "demosite: %s\n", error.what());
        return 1;
    }
    return 0;
}
