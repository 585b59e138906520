// nimbrelAutorun: a test-only stand-in for the program entry, not part of the product. It builds the same
// window and data module in the same order, then presses Start by itself and exits with 0 (success panel),
// 1 (an error box or no panel) or 2 (Start never enabled). Copied into a site's Tools/ directory it works on
// that site exactly like the real executable there: it takes Tools/Nimbrel.ini and the site from its own
// path.
#include "autoRunner.h"
#include "app/dataModule.h"
#include "app/formMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    application.setQuitOnLastWindowClosed(false);
    AutoRunner runner;
    // As though this were Tools/Nimbrel: the same settings file and the same error box title.
    fMain = new TfMain(QCoreApplication::applicationDirPath() + QStringLiteral("/Nimbrel"));
    D = new TD();
    fMain->show();
    runner.pressStartSoon(fMain);
    const int exitCode = application.exec();
    delete fMain;
    delete D;
    return exitCode;
}
