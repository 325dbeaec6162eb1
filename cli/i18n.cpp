#include "cli/i18n.h"

#include <libintl.h>
#include <unistd.h>

#include <locale.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "procs/exceptions.h"

namespace tessaly::cli {

namespace {

constexpr const char* kDomain = "tessaly-cli";

std::string CatalogFolder() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        const std::filesystem::path beside = program.parent_path().parent_path() / "share/locale";
        if (std::filesystem::is_directory(beside, error))
            return beside.string();
    }
    return TESSALY_LOCALEDIR;
}

// The user's message locale, used only while a text is looked up: the process keeps the C
// locale for its messages, so that the system's reasons in the file layer's messages (from
// strerror) read as they do everywhere else.
locale_t messagesLocale = nullptr;

// Whether the environment asks for a language that has a catalog. The catalogs are Chinese
// only, so any other choice reads the English source texts, and the locale data, which costs a
// run a few hundred kilobytes of memory, need not be loaded at all.
bool CatalogLanguageWanted() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value && std::string_view(value).find("zh") != std::string_view::npos)
            return true;
    }
    return false;
}

}  // namespace

void InitTranslations() {
    if (!CatalogLanguageWanted())
        return;
    std::setlocale(LC_CTYPE, "");
    messagesLocale = newlocale(LC_MESSAGES_MASK, "", nullptr);
    if (!messagesLocale)  // a locale that is not installed: LANGUAGE can still choose
        messagesLocale = newlocale(LC_MESSAGES_MASK, "C.UTF-8", nullptr);
    bindtextdomain(kDomain, CatalogFolder().c_str());
    bind_textdomain_codeset(kDomain, "UTF-8");
    textdomain(kDomain);
}

const char* Tr(const char* text) {
    if (!messagesLocale)
        return text;
    const locale_t previous = uselocale(messagesLocale);
    const char* translated = gettext(text);
    uselocale(previous);
    return translated;
}

std::string FailureMessage(const std::exception& failure, std::string_view tail) {
    const auto* known = dynamic_cast<const EFailure*>(&failure);
    std::string text = known ? FailureText(known->Failure(), Tr) : failure.what();
    if (!tail.empty()) {
        constexpr std::string_view kChineseFullStop = "。";
        if (text.ends_with(kChineseFullStop))
            text.resize(text.size() - kChineseFullStop.size());
        text += tail;
    }
    return text;
}

}  // namespace tessaly::cli
