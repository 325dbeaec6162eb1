// Getting what can be had from a damaged or cut-short file of any row.
//
// The files carry no check value, so damage inside them goes unseen; what shows is at the end:
// bytes after the last whole block, a file that ends inside a block, and a malformed final block.
// Every whole block before the end decrypts as it would in a sound file (the plain rows block by
// block, the chained rows from the stored block before each), and the final block's bytes are
// kept only when it is well-formed. When the last block is not well-formed, the output ends with
// the last block that is a well-formed final block (a file extended by blocks of junk ends there);
// what follows it is reported as unchecked and left out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cipher/types.h"
#include "procs/run_settings.h"

namespace tessaly {

enum class TLoss {
    TrailingBytes,        // after a well-formed final block: not part of the layout
    PartialBlock,         // the file ends inside a block: the end of the original is missing
    MalformedFinalBlock,  // damaged, or not the final block: its bytes could not be checked
    NothingToDecrypt,     // too short to hold one data block (or, chained, the seed block)
    Unchecked,            // after the last block that is a well-formed final block, when the
                          // file's last block is not one: blocks appended to the file, or data
                          // whose end is lost; nothing shows which, so they are not written
};

struct TLostRange {
    std::uint64_t from = 0;  // input offsets, to excluded
    std::uint64_t to = 0;
    TLoss loss = TLoss::TrailingBytes;
};

struct TSalvageReport {
    std::uint64_t written = 0;     // bytes of output
    bool finalBlockKept = false;   // the output ends with a well-formed final block's bytes
    std::vector<TLostRange> lost;  // empty: the file was sound
    // Output bytes after a well-formed final block that an output written as it stands (standard
    // output, a pipe) was given unchecked: what follows such a block is held back until the next
    // one comes or the file ends, up to 1 MiB, and beyond that goes out as data.
    std::uint64_t writtenUnchecked = 0;
};

// Decrypts inFile into outFile under the row's key (DES rows key8, the others key16) as far as
// the file allows, through the file layer, as the settings say (an existing output is replaced
// only when they allow it; progress, cancel and cipher threads as for the file procedures).
// Throws the file layer's exceptions; a file of which nothing can be decrypted is reported, and
// its output holds nothing.
TSalvageReport SalvageFile(int row, const std::string& inFile, const std::string& outFile,
                           const TKeyBytes8& key8, const TKeyBytes16& key16,
                           const TRunSettings& settings);

}  // namespace tessaly
