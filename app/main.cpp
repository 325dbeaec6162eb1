// Tessaly, the desktop window: the application object, its title, the main window, and the
// message loop until the main window closes.
#include <cstdio>
#include <cstring>

#include "app/ExFile1.h"
#include "app/application.h"
#include "tessaly_version.h"

int main(int argc, char** argv) {
    // Answered before the application object exists, so it needs no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("tessaly %s\n", tessaly::kVersionText);
            return 0;
        }
    }
    tessaly::ProtectProcess();
    tessaly::TApplication application(argc, argv);
    application.setApplicationName(QStringLiteral("tessaly"));
    application.setDesktopFileName(QStringLiteral("tessaly"));
    application.SetTitle(QStringLiteral("Orvane万能文件加密/解密器"));
    tessaly::TForm1 Form1;
    Form1.show();
    return application.exec();
}
