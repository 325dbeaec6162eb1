// The maker's web sites, and the two desktop services that the links need: handing an address to
// the default browser, and today's date. Both can be replaced, so that tests never open a
// browser and can pick the day.
#pragma once

#include <QDate>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QUrl>
#include <functional>

namespace tessaly {

// The addresses lie under the reserved .example domain: no real site is ever opened.
inline constexpr char HomePageUrl[] = "https://www.orvane.example";
inline constexpr char LateMonthUrl[] = "https://orvane.example";  // the main site, shorter host
inline constexpr char EarlyMonthUrl[] = "https://www.parlow.example";  // the second site
inline constexpr char HomePageSiteText[] = "www.orvane.example";       // the host of HomePageUrl
inline constexpr char LateMonthSiteText[] = "orvane.example";
inline constexpr char EarlyMonthSiteText[] = "www.parlow.example";

// One address handed to the desktop's opener, a child process whose output goes nowhere,
// watched for as long as it runs: ended(true) when it exits 0, ended(false) when it exits
// otherwise or cannot be started, at whatever time that comes. An opener may also never end (it
// may be the browser itself); the object can be destroyed at any time, and an opener still
// running then is left to go on alone, neither killed nor waited for.
class TUrlOpening : public QObject {
    Q_OBJECT
public:
    // Starts command with the address after it.
    TUrlOpening(const QStringList& command, const QUrl& url, QObject* parent = nullptr);
    ~TUrlOpening() override;
    bool Running() const { return !ended_; }

signals:
    void ended(bool opened);

private:
    void End(bool opened);

    QProcess shell_;
    bool ended_ = false;
};

// Hands the address to the desktop and calls ended once the desktop's opener has ended: with true
// when it handed the address over, false when it failed. That may come at once, much later, or
// never. The window calls it on its own thread and is called back there.
using TUrlOpener = std::function<void(const QUrl& url, std::function<void(bool opened)> ended)>;

// The command that asks the desktop's own opener for the default browser (it goes through the
// desktop portal inside a sandbox).
QStringList DesktopOpenerCommand();

// Today's date on the local clock.
using TClock = std::function<QDate()>;
QDate LocalToday();

}  // namespace tessaly
