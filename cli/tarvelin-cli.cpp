// tarvelin-cli: the key window's generation, notations and key files for
// scripts and build pipelines.
#include "Crypt_RSA.h"
#include "KeyFiles.h"
#include "KeyNotations.h"

#include <QFile>
#include <QString>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int Failure = 1;
constexpr int UsageError = 2;

constexpr const char *Usage = R"(usage: tarvelin-cli COMMAND [OPTIONS]

Commands:
  generate [--bits 512|1024|2048] [--public FILE] [--private FILE]
      Create a key pair and write both key files (default 1024 bits,
      public.key and private.key). Refuses when both files already hold a key.
  show [--notation cpp|delphi|ascii] [--key public|private] [--public FILE] [--private FILE]
      Print the keys as the key window shows them, public first, one a line.
  info FILE...
      For each file: public or private key blob, length in bits, and the SHA-256
      fingerprint of its public key; for one public and one private file,
      whether they form one pair.

Options:
  --help       show this help
  --version    show the version
)";

struct UsageProblem {
    std::string message;
};

int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarvelin-cli: %s\n", message.c_str());
    return Failure;
}

std::string Local(const QString &text) { return text.toLocal8Bit().toStdString(); }

// Options of the form "--name value"; anything else is a usage error.
std::map<std::string, std::string> ParseOptions(std::span<char *const> args,
                                                std::initializer_list<std::string_view> known)
{
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (std::find(known.begin(), known.end(), arg) == known.end())
            throw UsageProblem{"unknown option '" + std::string(arg) + "'"};
        if (i + 1 == args.size())
            throw UsageProblem{"option '" + std::string(arg) + "' needs a value"};
        options[std::string(arg.substr(2))] = args[++i];
    }
    return options;
}

std::string Option(const std::map<std::string, std::string> &options, const std::string &name,
                   const std::string &fallback)
{
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

int Choice(const std::string &name, const std::string &value, std::initializer_list<const char *> choices)
{
    int index = 0;
    for (const char *choice : choices) {
        if (value == choice)
            return index;
        ++index;
    }
    throw UsageProblem{"--" + name + " must be one of the listed values, not '" + value + "'"};
}

struct LoadedKey {
    QString path;
    KeyBlob blob;
    QString unreadable;
};

LoadedKey Load(const std::string &path)
{
    LoadedKey key{QFile::decodeName(path.c_str()), {}, {}};
    key.blob = LoadKeyFile(key.path, &key.unreadable);
    return key;
}

std::string CannotRead(const LoadedKey &key)
{
    return "cannot read the key file " + Local(key.path) + ": " + Local(key.unreadable);
}

int Generate(std::span<char *const> args)
{
    const auto options = ParseOptions(args, {"--bits", "--public", "--private"});
    const int size = Choice("bits", Option(options, "bits", "1024"), {"512", "1024", "2048"});
    const LoadedKey publicKey = Load(Option(options, "public", "public.key"));
    const LoadedKey privateKey = Load(Option(options, "private", "private.key"));
    for (const LoadedKey *key : {&publicKey, &privateKey}) {
        if (!key->unreadable.isEmpty())
            return Fail(CannotRead(*key) + "; not replacing it");
    }
    if (HasKey(publicKey.blob) && HasKey(privateKey.blob))
        return Fail(Local(publicKey.path) + " and " + Local(privateKey.path)
                    + " already hold a key pair; delete them before generating new keys");

    const std::uint32_t sizeFlags = KeySizeFlags[static_cast<std::size_t>(size)];
    KeyBlob newPublic;
    KeyBlob newPrivate;
    QString error;
    if (!GenerateKeyFiles(publicKey.path, privateKey.path, sizeFlags, newPublic, newPrivate, &error))
        return Fail(Local(error));
    std::printf("generated a %u-bit key pair: %s, %s\n", KeyBitsFromFlagWord(sizeFlags), Local(publicKey.path).c_str(),
                Local(privateKey.path).c_str());
    return 0;
}

int Show(std::span<char *const> args)
{
    const auto options = ParseOptions(args, {"--notation", "--key", "--public", "--private"});
    const int notation = Choice("notation", Option(options, "notation", "cpp"), {"cpp", "delphi", "ascii"});
    const std::string which = Option(options, "key", "both");
    if (which != "both")
        Choice("key", which, {"public", "private"});

    std::vector<LoadedKey> keys;
    if (which != "private")
        keys.push_back(Load(Option(options, "public", "public.key")));
    if (which != "public")
        keys.push_back(Load(Option(options, "private", "private.key")));
    for (const LoadedKey &key : keys) {
        if (!key.unreadable.isEmpty())
            return Fail(CannotRead(key));
        if (!HasKey(key.blob))
            return Fail("no key in " + Local(key.path) + " (missing or empty)");
    }
    for (const LoadedKey &key : keys)
        std::printf("%s\n", RenderKey(key.blob, notation).value_or("").c_str());
    return 0;
}

int Info(std::span<char *const> args)
{
    if (args.empty())
        throw UsageProblem{"info needs at least one file"};
    int status = 0;
    std::vector<std::pair<std::string, KeyBlobInfo>> publicKeys;
    std::vector<std::pair<std::string, KeyBlobInfo>> privateKeys;
    for (const char *arg : args) {
        const LoadedKey key = Load(arg);
        const auto info = InspectKeyBlob(key.blob);
        if (!info) {
            const std::string why = !key.unreadable.isEmpty() ? Local(key.unreadable)
                                    : HasKey(key.blob)       ? "not an RSA key blob"
                                                             : "missing or empty";
            std::printf("%s: unreadable (%s)\n", arg, why.c_str());
            status = Failure;
            continue;
        }
        const bool isPrivate = info->type == KeyBlobType::PrivateKeyBlob;
        std::printf("%s: %s key, %d bits, SHA-256 %s\n", arg, isPrivate ? "private" : "public", info->bits,
                    info->fingerprint.c_str());
        (isPrivate ? privateKeys : publicKeys).emplace_back(arg, *info);
    }
    if (publicKeys.size() == 1 && privateKeys.size() == 1) {
        const bool pair = publicKeys[0].second.fingerprint == privateKeys[0].second.fingerprint;
        std::printf("%s and %s %s\n", publicKeys[0].first.c_str(), privateKeys[0].first.c_str(),
                    pair ? "form one pair" : "do not form a pair");
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    const std::span<char *const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    if (args.empty()) {
        std::fputs("tarvelin-cli: no command given (see --help)\n", stderr);
        return UsageError;
    }
    const std::string_view command = args[0];
    try {
        if (command == "--help" || command == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        }
        if (command == "--version") {
            std::puts("tarvelin-cli " TARVELIN_VERSION);
            return 0;
        }
        if (command == "generate")
            return Generate(args.subspan(1));
        if (command == "show")
            return Show(args.subspan(1));
        if (command == "info")
            return Info(args.subspan(1));
        throw UsageProblem{"unknown command '" + std::string(command) + "'"};
    } catch (const UsageProblem &problem) {
        std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", problem.message.c_str());
        return UsageError;
    }
}
