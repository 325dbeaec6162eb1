// The age file's ASCII armor: the binary file in PEM-like armor (RFC 7468 strict form, label
// "AGE ENCRYPTED FILE"), written and read as streams.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "age/input.h"
#include "procs/streams.h"

namespace tessaly::age {

// PEM-like armor (RFC 7468 strict form, label "AGE ENCRYPTED FILE", padded base64 in 64-column
// lines, LF line ends) around what is written; Finish() writes the last line and the end line.
class TArmorWriter final : public TOutputStream {
public:
    explicit TArmorWriter(TOutputStream& out);
    void Write(const std::uint8_t* buffer, std::size_t count) override;
    void Finish();

private:
    void Flush(bool last);

    TOutputStream& out_;
    std::vector<std::uint8_t> pending_;
    std::string text_;
};

enum class TArmorMode {
    Auto,  // armored when the input starts (after white space) with "-----BEGIN"
    Binary,
    Armored,
};

// Whether a file that starts with head is armored: its begin line comes first, after white space
// at most.
bool StartsArmored(std::span<const std::uint8_t> head);

// Decodes the armor around an age file, line by line, strictly: white space only before the
// begin line and after the end line; lines of 64 columns of canonical padded base64 but the last,
// which is shorter or full, not empty, and the only one with padding; LF or CRLF line ends; the
// end line's own line end optional. Failures raise EAgeError(Armor).
class TArmorReader final : public TInputStream {
public:
    explicit TArmorReader(TBufferedInput& in);
    std::int64_t Size() override { return in_.Size(); }
    std::int64_t Position() override { return in_.Position(); }
    std::size_t Read(std::uint8_t* buffer, std::size_t count) override;

private:
    void ReadBegin();
    bool NextLine();  // decodes the next data line into decoded_; false at the end line
    void CheckEnd();

    TBufferedInput& in_;
    std::vector<std::uint8_t> decoded_;
    std::size_t at_ = 0;
    bool begun_ = false;
    bool lastSeen_ = false;  // a line shorter than 64 columns, or with padding, came
    bool ended_ = false;
    std::string line_;
};

}  // namespace tessaly::age
