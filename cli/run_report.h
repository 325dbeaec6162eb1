// What a run over many files did to each of them: the lines of --report FILE (one JSON object a
// line) and the summary on standard error at the end of a run over folder trees.
//
// A line reads
//   {"input":"a/b.bin","output":"out/a/b.bin","row":6,"outcome":"done","bytes_in":1024,
//    "bytes_out":1024,"reason":""}
// with "output" null for a run that writes nothing, "row" null where no row was used, and, for
// identify, the verdict of the likeliest row. Names are the system's bytes: one that is not
// well-formed UTF-8 is given with U+FFFD in place of each byte that is not, so that the line
// stays valid JSON for every reader, and beside it "input_hex" (or "output_hex") holds its bytes
// in lowercase hex, from which the name is rebuilt exactly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessaly::cli {

enum class TOutcome { Done, Skipped, Refused, Failed, Partial };

struct TFileRecord {
    std::string input;
    std::string output;  // empty: nothing was to be written
    std::optional<int> row;
    TOutcome outcome = TOutcome::Done;
    std::int64_t bytesIn = 0;  // the sizes: taken only for a run that writes a report
    std::int64_t bytesOut = 0;
    std::string reason;  // why the file was not done, or what was lost
    std::optional<std::string> verdict;
};

// The record as one line of JSON, without the line's end.
std::string JsonLine(const TFileRecord& record);

// The records of a run, written as the report and summed up at its end. Holds names and
// numbers, never contents.
class TRunRecords {
public:
    void Add(TFileRecord record) { records_.push_back(std::move(record)); }
    const std::vector<TFileRecord>& Records() const { return records_; }

    // Writes the report to path through the file layer (whole or not at all: a temporary file
    // put in place once complete, private to the user), replacing an existing file only when
    // replace is true. Throws what the file layer throws.
    void WriteReport(const std::string& path, bool replace) const;

    // Says on standard error how many files were done, skipped and failed, and names the
    // failures; quiet: only the failures.
    void Summarize(bool quiet) const;

private:
    std::vector<TFileRecord> records_;
};

}  // namespace tessaly::cli
