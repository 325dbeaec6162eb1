// The age format's community test vectors (tests/data/age/testdata) through the reader: a success
// vector decrypts to its payload's SHA-256; a failure vector fails with the kind its "expect"
// names, having released only the chunks that authenticated (their SHA-256 is the "payload").
// Vectors of the hybrid post-quantum recipient type, which is not implemented, are skipped by name.
#include <gtest/gtest.h>
#include <sodium.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "age/age.h"
#include "procs/internal/streams.h"
#include "tests/procs/temp_dir.h"
#include "tests/support/hex.h"

namespace tessaly::age {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// One test vector: its file name, its header fields (a multimap, since a key such as "identity" or
// "passphrase" may repeat), and the bytes that follow the blank line ending those fields.
struct TVector {
    std::string name;
    std::multimap<std::string, std::string> fields;
    Bytes file;
};

// Reads "key: value" lines up to the first empty line and keeps every byte after it as the age
// file. For example, "expect: success\n\nXYZ" gives the single field expect→success and the file
// "XYZ". A file with no empty line throws.
TVector ReadVector(const fs::path& path) {
    const Bytes bytes = test::ReadFile(path.string());
    TVector vector{path.filename().string(), {}, {}};
    std::size_t at = 0;
    for (;;) {
        const auto lf =
            std::find(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end(), '\n');
        if (lf == bytes.end())
            throw std::runtime_error("no blank line after the fields");
        const std::string line(bytes.begin() + static_cast<std::ptrdiff_t>(at), lf);
        // Moving past the '\n' makes the next search start on the next line; after the break, at
        // is the first byte of the file.
        at = static_cast<std::size_t>(lf - bytes.begin()) + 1;
        if (line.empty())
            break;
        const std::size_t colon = line.find(": ");
        vector.fields.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    vector.file.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    return vector;
}

// Decompresses a whole zlib-wrapped stream in 64 KiB steps, appending what each call produced. Any
// status other than Z_OK or Z_STREAM_END ends the stream and throws.
Bytes Inflate(const Bytes& compressed) {
    Bytes out;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        throw std::runtime_error("inflateInit");
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    std::uint8_t chunk[1 << 16];
    while (status != Z_STREAM_END) {
        stream.next_out = chunk;
        stream.avail_out = sizeof chunk;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            throw std::runtime_error("inflate");
        }
        // The bytes produced by this call are the chunk size less what is left: 65536 − 65000 =
        // 536 bytes.
        out.insert(out.end(), chunk, chunk + (sizeof chunk - stream.avail_out));
    }
    inflateEnd(&stream);
    return out;
}

std::string Sha256Hex(const Bytes& bytes) {
    std::uint8_t digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, bytes.data(), bytes.size());
    return test::ToHex(digest, sizeof digest);
}

// Maps the reader's outcome to the exact wording of a vector's "expect" field, so the two compare
// as strings; no failure reads as "success".
std::string ExpectOf(const std::optional<TFailure>& failure) {
    if (!failure)
        return "success";
    switch (*failure) {
        case TFailure::Header:
            return "header failure";
        case TFailure::NoMatch:
            return "no match";
        case TFailure::Hmac:
            return "HMAC failure";
        case TFailure::Payload:
            return "payload failure";
        case TFailure::Armor:
            return "armor failure";
        case TFailure::Key:
            return "key failure";
    }
    return "?";
}

TEST(AgeTestkit, EveryVectorOfAnImplementedTypeGivesItsExpectedResult) {
    InitSodium();
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(test::DataDir() / "age" / "testdata"))
        paths.push_back(entry.path());
    // Sorting fixes the run order, which directory_iterator leaves unspecified.
    std::sort(paths.begin(), paths.end());
    // The count pins the vector set, so a vector added or lost fails here rather than going
    // unnoticed.
    ASSERT_EQ(paths.size(), 143u);

    int run = 0, skipped = 0;
    std::map<std::string, int> byExpect;
    for (const fs::path& path : paths) {
        TVector vector = ReadVector(path);
        // Skipped vectors are counted before SCOPED_TRACE and ++run, so they appear only in the
        // totals.
        if (vector.name.find("hybrid") != std::string::npos) {
            ++skipped;
            continue;
        }
        SCOPED_TRACE(vector.name);
        ++run;
        // Gives the first value of a key, or "" when it is absent, so a vector without "armored"
        // is read as binary and one without "compressed" is read as is.
        const auto field = [&](const char* key) {
            const auto found = vector.fields.find(key);
            return found == vector.fields.end() ? std::string() : found->second;
        };
        if (field("compressed") == "zlib")
            vector.file = Inflate(vector.file);
        TIdentities ids;
        for (auto [it, end] = vector.fields.equal_range("identity"); it != end; ++it)
            ids.x25519.push_back(ParseIdentity(it->second));
        for (auto [it, end] = vector.fields.equal_range("passphrase"); it != end; ++it)
            ids.passphrases.emplace_back(it->second.data(), it->second.size());

        TMemoryInputStream in(vector.file);
        TMemoryOutputStream out;
        std::optional<TFailure> failure;
        // Construction, Unlock or Decrypt may throw; whatever was written to out before the throw
        // stays there for the checks below.
        try {
            TAgeReader reader(in,
                              field("armored") == "yes" ? TArmorMode::Armored : TArmorMode::Binary);
            reader.Unlock(ids);
            reader.Decrypt(out);
        } catch (const EAgeError& e) {
            failure = e.Failure();
        }
        const std::string expect = field("expect");
        ++byExpect[expect];
        EXPECT_EQ(ExpectOf(failure), expect);
        // For a payload failure, "payload" hashes only what was released before the failing chunk;
        // every other failure must release nothing.
        if (expect == "success" || expect == "payload failure")
            EXPECT_EQ(Sha256Hex(out.Bytes()), field("payload"));
        else
            EXPECT_TRUE(out.Bytes().empty());
    }
    // 19 + 124 = 143, the directory count asserted above.
    EXPECT_EQ(skipped, 19);
    EXPECT_EQ(run, 124);
    std::string summary;
    // std::map orders the tally alphabetically by expect string, so the summary reads the same on
    // every run.
    for (const auto& [expect, count] : byExpect)
        summary += expect + ": " + std::to_string(count) + "; ";
    RecordProperty("vectors", "run " + std::to_string(run) + ", skipped " +
                                  std::to_string(skipped) + " (" + summary + ")");
    std::cout << "age vectors run " << run << ", skipped " << skipped << " (" << summary << ")\n";
}

// The writer's header for the stanzas of every vector whose header parses re-encodes byte for byte.
TEST(AgeTestkit, ParsedHeadersReEncodeAsTheyWere) {
    InitSodium();
    int checked = 0;
    for (const auto& entry : fs::directory_iterator(test::DataDir() / "age" / "testdata")) {
        TVector vector = ReadVector(entry.path());
        // Any "armored" field skips the vector, whatever its value, and any "compressed" field
        // inflates it.
        if (vector.fields.find("armored") != vector.fields.end())
            continue;
        if (vector.fields.find("compressed") != vector.fields.end())
            vector.file = Inflate(vector.file);
        TMemoryInputStream in(vector.file);
        // A header that does not parse throws at construction and is skipped silently; every other
        // vector's stanzas must re-encode to exactly the reader's macInput.
        try {
            TAgeReader reader(in, TArmorMode::Binary);
            SCOPED_TRACE(vector.name);
            EXPECT_EQ(EncodeHeaderWithoutMac(reader.Header().stanzas), reader.Header().macInput);
            ++checked;
        } catch (const EAgeError&) {
        }
    }
    // More than 50 headers must parse, so a reader that rejects everything cannot pass by skipping
    // them all.
    EXPECT_GT(checked, 50);
}

}  // namespace
}  // namespace tessaly::age
