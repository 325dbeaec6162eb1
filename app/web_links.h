// The maker's web sites, and the two desktop services that the links need: handing an address to
// the default browser, and today's date. Both can be replaced, so that tests never open a
// browser and can pick the day.
#pragma once

#include <QDate>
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

// Hands the address to the default browser without waiting for the page; false when the desktop
// could not hand it over.
using TUrlOpener = std::function<bool(const QUrl& url)>;

// Runs the opener command with the address after it, as a child process whose output goes
// nowhere. A non-zero exit within graceMs is the desktop's failure; an opener still running
// then has handed the address over (it may be the browser itself) and is left to go on alone,
// neither killed nor waited for. Meanwhile the window keeps painting, and user input waits.
bool RunUrlOpener(const QStringList& command, const QUrl& url, int graceMs);

// RunUrlOpener with xdg-open, which asks the desktop's own opener for the default browser (and
// goes through the desktop portal inside a sandbox), and a grace of two seconds.
inline constexpr int kUrlOpenerGraceMs = 2000;
bool OpenInDefaultBrowser(const QUrl& url);

// Today's date on the local clock.
using TClock = std::function<QDate()>;
QDate LocalToday();

}  // namespace tessaly
