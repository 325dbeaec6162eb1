// Tessaly, the desktop window: the application object, its title, the main window, and the
// message loop until the main window closes.
//
//   tessaly [--version] [[--] FILE]
//
// A file named on the command line, as a file manager's "Open with" gives it, fills the window
// as the input picker would, and the check box says whether it will be decrypted.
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
    if (const QString file = tessaly::FileArgument(application.arguments()); !file.isEmpty())
        Form1.OpenFile(file);
    Form1.show();
    return application.exec();
}
