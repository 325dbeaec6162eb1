#include "cli/run_report.h"

#include <cstdio>
#include <iostream>

#include "cli/i18n.h"
#include "cli/progress.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"
#include "procs/utf8.h"

namespace tessaly::cli {

namespace {

const char* OutcomeName(TOutcome outcome) {
    switch (outcome) {
        case TOutcome::Done:
            return "done";
        case TOutcome::Skipped:
            return "skipped";
        case TOutcome::Refused:
            return "refused";
        case TOutcome::Failed:
            return "failed";
        case TOutcome::Partial:
            break;
    }
    return "partial";
}

// text as a JSON string; false in lossy when every byte was kept, true when some byte that is not
// part of well-formed UTF-8 was written as U+FFFD.
std::string JsonString(const std::string& text, bool& lossy) {
    std::string json = "\"";
    lossy = false;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = Utf8CharacterLength(text, at);
        if (length == 0) {
            json += "\xEF\xBF\xBD";  // U+FFFD
            lossy = true;
            ++at;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[at]);
        if (length == 1 && (c < 0x20 || c == '"' || c == '\\')) {
            if (c == '"' || c == '\\') {
                json += '\\';
                json += static_cast<char>(c);
            } else {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", c);
                json += escape;
            }
        } else {
            json.append(text, at, length);
        }
        at += length;
    }
    return json + '"';
}

std::string Hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += kDigits[static_cast<unsigned char>(c) >> 4];
        hex += kDigits[static_cast<unsigned char>(c) & 15];
    }
    return hex;
}

// "key":"name", and "key_hex":"..." beside it when the name is not well-formed UTF-8.
std::string NameField(const char* key, const std::string& name) {
    bool lossy = false;
    std::string field = std::string("\"") + key + "\":" + JsonString(name, lossy);
    if (lossy)
        field += std::string(",\"") + key + "_hex\":\"" + Hex(name) + '"';
    return field;
}

}  // namespace

std::string JsonLine(const TFileRecord& record) {
    bool lossy = false;
    // Appended piece by piece: GCC 12 at -O3 takes `"literal" + std::string&&` for an
    // overlapping copy (-Wrestrict).
    std::string line = "{";
    line += NameField("input", record.input);
    line += ",";
    line +=
        record.output.empty() ? std::string("\"output\":null") : NameField("output", record.output);
    line += ",\"row\":";
    line += record.row ? std::to_string(*record.row) : std::string("null");
    line += ",\"outcome\":\"";
    line += OutcomeName(record.outcome);
    line += '"';
    line += ",\"bytes_in\":";
    line += std::to_string(record.bytesIn);
    line += ",\"bytes_out\":";
    line += std::to_string(record.bytesOut);
    line += ",\"reason\":";
    line += JsonString(record.reason, lossy);
    if (record.verdict) {
        line += ",\"verdict\":";
        line += JsonString(*record.verdict, lossy);
    }
    return line + '}';
}

void TRunRecords::WriteReport(const std::string& path, bool replace) const {
    TFileOutputStream report(path, nullptr, replace, TTemporaryFile::UnnamedWhereOffered, 0600);
    std::string chunk;
    for (const TFileRecord& record : records_) {
        chunk += JsonLine(record);
        chunk += '\n';
        if (chunk.size() >= (1 << 16)) {
            report.Write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
            chunk.clear();
        }
    }
    report.Write(reinterpret_cast<const std::uint8_t*>(chunk.data()), chunk.size());
    report.Commit();
}

void TRunRecords::Summarize(bool quiet) const {
    std::size_t done = 0, skipped = 0, failed = 0;
    for (const TFileRecord& record : records_) {
        if (record.outcome == TOutcome::Done || record.outcome == TOutcome::Partial)
            ++done;
        else if (record.outcome == TOutcome::Skipped)
            ++skipped;
        else
            ++failed;
    }
    ClearProgressLine();
    if (!quiet) {
        std::cerr << Fill(Tr("Done: {}, skipped: {}, failed: {}."),
                          {std::to_string(done), std::to_string(skipped), std::to_string(failed)})
                  << '\n';
    }
    for (const TFileRecord& record : records_) {
        if (record.outcome != TOutcome::Failed && record.outcome != TOutcome::Refused)
            continue;
        std::cerr << Fill(Tr("Not done: \"{}\": {}"), {QuotedName(record.input), record.reason})
                  << '\n';
    }
}

}  // namespace tessaly::cli
