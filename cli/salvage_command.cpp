#include "cli/salvage_command.h"

#include <iostream>

#include "cipher/key_digest.h"
#include "cli/i18n.h"
#include "procs/salvage.h"

namespace tessaly::cli {

namespace {

std::string Reason(const TLostRange& range) {
    switch (range.loss) {
        case TLoss::TrailingBytes:
            return Tr("bytes after the final block, not decrypted");
        case TLoss::PartialBlock:
            return Tr(
                "the file ends inside a block: this part block, and whatever followed it "
                "with the final block, are lost");
        case TLoss::MalformedFinalBlock:
            return Tr(
                "the final block is malformed: its bytes could not be checked and are not "
                "written");
        case TLoss::Unchecked:
            return Tr(
                "after the last well-formed final block: blocks added to the file, or data whose "
                "end is lost; unchecked and not written");
        case TLoss::NothingToDecrypt:
            break;
    }
    return Tr("too short to hold a block that can be decrypted");
}

}  // namespace

int SalvageJob(int row, const std::string& input, const std::string& output,
               const TSecretBytes& passphrase, const TRunSettings& settings, bool quiet) {
    const TPassphraseKeys keys(passphrase.view());
    const TSalvageReport report = SalvageFile(row, input, output, keys.key8, keys.key16, settings);
    if (report.lost.empty()) {
        if (!quiet)
            std::cerr << Fill(Tr("\"{}\": sound, nothing lost"), {input}) << '\n';
        return 0;
    }
    std::cerr << Fill(Tr("\"{}\": {} bytes salvaged into \"{}\"; lost:"),
                      {input, std::to_string(report.written), output})
              << '\n';
    for (const TLostRange& range : report.lost) {
        std::cerr << "  "
                  << Fill(Tr("input bytes {} to {} ({} bytes): {}"),
                          {std::to_string(range.from),
                           std::to_string(range.to > range.from ? range.to - 1 : range.from),
                           std::to_string(range.to - range.from), Reason(range)})
                  << '\n';
    }
    if (report.writtenUnchecked != 0) {
        std::cerr << "  "
                  << Fill(Tr("{} bytes after the last well-formed final block were written "
                             "unchecked: \"{}\" is written as it stands and cannot take them "
                             "back, and more than 1 MiB followed that block"),
                          {std::to_string(report.writtenUnchecked), output})
                  << '\n';
    }
    return kExitPartial;
}

}  // namespace tessaly::cli
