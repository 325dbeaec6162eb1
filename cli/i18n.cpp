#include "cli/i18n.h"

#include <libintl.h>
#include <unistd.h>

#include <locale.h>

#include <clocale>
#include <filesystem>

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

}  // namespace

void InitTranslations() {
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

std::string Fill(std::string_view text, std::initializer_list<std::string_view> values) {
    std::string filled;
    auto value = values.begin();
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t hole = text.find("{}", at);
        if (hole == std::string_view::npos || value == values.end()) {
            filled += text.substr(at);
            break;
        }
        filled += text.substr(at, hole - at);
        filled += *value++;
        at = hole + 2;
    }
    return filled;
}

}  // namespace tessaly::cli
