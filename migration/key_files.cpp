#include "migration/key_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "cipher/wipe.h"
#include "migration/errors.h"
#include "procs/exceptions.h"
#include "procs/file_streams.h"
#include "procs/secret_file.h"

namespace tessaly::migration {

namespace {
constexpr std::size_t kMaxKeyFileBytes = 1 << 20;
}

TSecretBytes ReadKeyFile(const std::string& path) {
    const int fd = path == "-" ? dup(STDIN_FILENO) : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw EFOpenError(path, errno);
    try {
        TSecretBytes text = ReadSecret(fd, TSecretRead{kMaxKeyFileBytes, false});
        close(fd);
        return text;
    } catch (const ESecretTooLong&) {
        close(fd);
        throw EMessage(TrNoop("\"{}\" is too large for a key file"), FullPath(path));
    } catch (const ESecretReadFailed& e) {
        close(fd);
        throw EReadError(path, e.Error());
    }
}

age::TIdentities ReadIdentities(const std::vector<std::string>& files) {
    age::TIdentities identities;
    for (const std::string& file : files) {
        const TSecretBytes text = ReadKeyFile(file);
        try {
            for (const age::TKey32& key : age::ParseIdentityFile(text.view()))
                identities.x25519.push_back(key);
        } catch (const age::EAgeError& e) {
            throw EMessage(TrNoop("{}: {}"), QuotedPath(file), e.what());
        }
    }
    return identities;
}

std::vector<age::TKey32> ReadRecipientsFile(const std::string& path) {
    const TSecretBytes text = ReadKeyFile(path);
    try {
        return age::ParseRecipientsFile(text.view());
    } catch (const age::EAgeError& e) {
        throw EMessage(TrNoop("{}: {}"), QuotedPath(path), e.what());
    }
}

bool AnyIdentityOf(const age::TIdentities& identities, const std::vector<age::TKey32>& publicKeys) {
    return std::any_of(
        identities.x25519.begin(), identities.x25519.end(), [&](const age::TKey32& secret) {
            return std::find(publicKeys.begin(), publicKeys.end(), age::PublicKeyOf(secret)) !=
                   publicKeys.end();
        });
}

TNewIdentity MakeIdentity() {
    age::TKey32 secret = age::NewIdentity();
    TNewIdentity made;
    made.recipient = age::FormatRecipient(age::PublicKeyOf(secret));
    const TSecretBytes identity = age::FormatIdentity(secret);
    Wipe(secret);

    char created[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(created, sizeof created, "%Y-%m-%dT%H:%M:%SZ", &utc);
    const std::string head =
        std::string("# created: ") + created + "\n# public key: " + made.recipient + "\n";
    made.fileText = TSecretBytes(head.size() + identity.size() + 1);
    std::memcpy(made.fileText.data(), head.data(), head.size());
    std::memcpy(made.fileText.data() + head.size(), identity.data(), identity.size());
    made.fileText.data()[made.fileText.size() - 1] = '\n';
    return made;
}

void WriteIdentityFile(const std::string& path, const TSecretBytes& text) {
    constexpr const char* kExists = TrNoop("{} exists; keygen never replaces a file");
    try {
        TFileOutputStream out(path, nullptr, false, TTemporaryFile::UnnamedWhereOffered, 0600);
        if (!out.PutInPlace())  // a pipe, a device or a descriptor: something that exists
            throw EOutputExists(path);
        out.Write(text.data(), text.size());
        out.Commit();
    } catch (const EOutputExists&) {
        throw EMessage(kExists, QuotedPath(path));
    }
}

}  // namespace tessaly::migration
