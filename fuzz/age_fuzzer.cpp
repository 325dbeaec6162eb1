// Fuzz target: tessaly-cli's age reader over arbitrary bytes, armored or not (it decides, as for
// any file), with one fixed X25519 identity and one fixed passphrase. EAgeError, the reader's one
// failure, is allowed; anything else that escapes aborts. On success, and before a failure, the
// plaintext released must be shorter than the input: every chunk carries a 16-byte tag.
//
// The passphrase stanza's work factor is capped at 2^4 here, so that scrypt does not dominate.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "age/age.h"
#include "procs/internal/streams.h"

namespace {

using namespace tessaly;

// Counts what it is given, and keeps nothing.
class TCountingOutput final : public TOutputStream {
public:
    void Write(const std::uint8_t*, std::size_t count) override { size += count; }
    std::size_t size = 0;
};

const age::TIdentities& Identities() {
    static const age::TIdentities identities = [] {
        age::InitSodium();
        age::TIdentities ids;
        ids.x25519.push_back(age::ParseIdentity(
            "AGE-SECRET-KEY-1GFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPYYSJZGFPQ4EGAEX"));
        ids.passphrases.emplace_back("fuzz", 4);
        ids.maxWorkFactor = 4;
        return ids;
    }();
    return identities;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const age::TIdentities& identities = Identities();
    TMemoryInputStream in({data, size});
    TCountingOutput out;
    try {
        age::TAgeReader reader(in);
        reader.Unlock(identities);
        reader.Decrypt(out);
    } catch (const age::EAgeError&) {
    }
    if (size > 0 && out.size >= size) {
        std::fprintf(stderr, "released %zu bytes of plaintext from %zu bytes of input\n", out.size,
                     size);
        std::abort();
    }
    return 0;
}
