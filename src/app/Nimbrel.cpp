// Program entry: the application object, then the main window, then the data module, then the event loop.
#include "app/dataModule.h"
#include "app/formMain.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    fMain = new TfMain();
    D = new TD();
    // The first show runs the inspection, which needs the data module: show only now.
    fMain->show();
    const int exitCode = application.exec();
    delete fMain;
    delete D;
    return exitCode;
}
