// Tessaly, the desktop window: the application object, its title, the main window, and the
// message loop until the main window closes.
#include "app/ExFile1.h"
#include "app/application.h"

int main(int argc, char** argv) {
    tessaly::ProtectProcess();
    tessaly::TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("tessaly"));
    application.setDesktopFileName(QStringLiteral("tessaly"));
    application.SetTitle(QStringLiteral("Orvane万能文件加密/解密器"));
    tessaly::TForm1 Form1;
    Form1.show();
    return application.exec();
}
