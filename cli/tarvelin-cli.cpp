// tarvelin-cli: the key window's generation, notations and key files for
// scripts and build pipelines.
#include "Crypt_RSA.h"
#include "KeyFiles.h"
#include "KeyNotations.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Runs one command per call: main picks a handler by the first argument and passes it the
// remaining ones, and the handler reads its options or file names, calls the key functions and
// prints the outcome. Two kinds of trouble stay apart. A wrong command line is thrown as
// UsageProblem and caught in main, while an operation that fails comes back as a return value,
// mostly through Fail. Either way the number becomes the exit code, so a script can tell success
// (0), failure (1) and misuse (2) apart.
constexpr int Failure = 1;
constexpr int UsageError = 2;

// The defaults named here are repeated as literals in the handlers, so a changed default has to be
// changed in both places.
constexpr const char *Usage = R"(usage: tarvelin-cli COMMAND [OPTIONS]

Commands:
  generate [--bits 512|1024|2048] [--public FILE] [--private FILE] [--force]
      Create a key pair and write both key files (default 1024 bits,
      public.key and private.key). Refuses when both files already hold a key,
      and when the private file holds a private key without its public key
      unless --force is given.
  public-from-private [--private FILE] [--public FILE]
      Rebuild a missing or empty public key file from its private key.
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

// Thrown from option parsing at any depth, so handlers need no error path for it; main adds the
// hint about --help and the exit code.
struct UsageProblem {
    std::string message;
};

// Returns the exit code so that a handler can report and leave in one statement. Messages go to
// standard error, which keeps them out of output that a build captures.
int Fail(const std::string &message)
{
    std::fprintf(stderr, "tarvelin-cli: %s\n", message.c_str());
    return Failure;
}

// Options of the form "--name value", and the flags given in `flags`;
// anything else is a usage error.
std::map<std::string, std::string> ParseOptions(std::span<char *const> args,
                                                std::initializer_list<std::string_view> known,
                                                std::initializer_list<std::string_view> flags = {})
{
    // Keys are stored without their two dashes, so "--bits 2048" becomes options["bits"] = "2048".
    // An option given twice keeps its last value.
    std::map<std::string, std::string> options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Flags are matched before valued options because they take no following argument; only
        // their presence counts, not the "yes".
        if (std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            options[std::string(arg.substr(2))] = "yes";
            continue;
        }
        if (std::find(known.begin(), known.end(), arg) == known.end())
            throw UsageProblem{"unknown option '" + DisplayPath(arg) + "'"};
        // Without this check the increment below would step past the end of the span. The next
        // argument is taken as the value whatever it looks like, even if it starts with dashes.
        if (i + 1 == args.size())
            throw UsageProblem{"option '" + std::string(arg) + "' needs a value"};
        options[std::string(arg.substr(2))] = args[++i];
    }
    return options;
}

std::string Option(const std::map<std::string, std::string> &options, const std::string &name,
                   const std::string &fallback)
{
    // The fallback stands in only for an absent option; a value given as an empty string is
    // returned as it is.
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
}

// Returns the position of the value in the list, not the value itself, so callers depend on the
// order in which they list the choices. The match is exact, including case.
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

int Generate(std::span<char *const> args)
{
    const auto options = ParseOptions(args, {"--bits", "--public", "--private"}, {"--force"});
    // The result is an index: "512" gives 0, "1024" gives 1 and "2048" gives 2. The list must keep
    // the order of KeySizeFlags, which is indexed with it below.
    const int size = Choice("bits", Option(options, "bits", "1024"), {"512", "1024", "2048"});
    const std::string publicPath = Option(options, "public", "public.key");
    const std::string privatePath = Option(options, "private", "private.key");
    const bool force = options.contains("force");

    const std::uint32_t sizeFlags = KeySizeFlags[static_cast<std::size_t>(size)];
    KeyBlob newPublic;
    KeyBlob newPrivate;
    std::string error;
    // Answers the confirmation from --force alone and ignores the question's text, so a script is
    // never left waiting at a prompt.
    const auto confirm = [force](const std::string &) { return force; };
    switch (GenerateKeyFiles(publicPath, privatePath, sizeFlags, confirm, newPublic, newPrivate, &error)) {
    case GenerateResult::Generated:
        std::printf("generated a %u-bit key pair: %s, %s\n", KeyBitsFromFlagWord(sizeFlags),
                    DisplayPath(publicPath).c_str(), DisplayPath(privatePath).c_str());
        return 0;
    case GenerateResult::Declined:
        return Fail(DisplayPath(privatePath) + " holds a private key without its public key; rebuild the public key with "
                    "'tarvelin-cli public-from-private', or pass --force to replace it");
    case GenerateResult::NotGenerated:
        // Leaves the switch for the shared return below, which reports the text that
        // GenerateKeyFiles put in error.
        break;
    }
    return Fail(error);
}

int PublicFromPrivate(std::span<char *const> args)
{
    const auto options = ParseOptions(args, {"--public", "--private"});
    const std::string publicPath = Option(options, "public", "public.key");
    const std::string privatePath = Option(options, "private", "private.key");
    std::string error;
    // The private path comes first here, the reverse of GenerateKeyFiles and LoadKeyPair. Both are
    // strings, so the compiler would not notice a swap.
    if (!RebuildPublicKeyFile(privatePath, publicPath, &error))
        return Fail(error);
    std::printf("wrote the public key of %s to %s\n", DisplayPath(privatePath).c_str(), DisplayPath(publicPath).c_str());
    return 0;
}

int Show(std::span<char *const> args)
{
    const auto options = ParseOptions(args, {"--notation", "--key", "--public", "--private"});
    // The index is handed to RenderKey as the notation, so the order cpp, delphi, ascii carries
    // meaning.
    const int notation = Choice("notation", Option(options, "notation", "cpp"), {"cpp", "delphi", "ascii"});
    const std::string which = Option(options, "key", "both");
    // Called only for its check; the index is dropped because the text itself selects the file
    // later.
    if (which != "both")
        Choice("key", which, {"public", "private"});
    const std::string publicPath = Option(options, "public", "public.key");
    const std::string privatePath = Option(options, "private", "private.key");

    // Keys are collected and checked before the first one is printed, so a failure leaves no half
    // output for a build to pick up.
    std::vector<KeyBlob> keys;
    if (which == "both") {
        const KeyPairFiles pair = LoadKeyPair(publicPath, privatePath);
        if (pair.state == KeyPairState::Blocked || pair.state == KeyPairState::Mismatched)
            return Fail(pair.problem);
        keys = {pair.publicKey, pair.privateKey};
        // Same order as keys, so that one index finds both a key and the path to name in the
        // message.
        const std::string paths[] = {publicPath, privatePath};
        for (std::size_t i = 0; i < keys.size(); ++i) {
            if (!HasKey(keys[i]))
                return Fail("no key in " + DisplayPath(paths[i]) + " (missing or empty)");
        }
    } else {
        const std::string &path = which == "public" ? publicPath : privatePath;
        std::string unreadable;
        keys.push_back(LoadKeyFile(path, &unreadable));
        // A read error is reported before the test for emptiness, so that a file that could not be
        // read is not described as missing or empty.
        if (!unreadable.empty())
            return Fail("cannot read the key file " + DisplayPath(path) + ": " + unreadable);
        if (!HasKey(keys.back()))
            return Fail("no key in " + DisplayPath(path) + " (missing or empty)");
        // A build that embeds the public key must never get the private one.
        if (which == "public" && IsPrivateKeyBlob(keys.back()))
            return Fail(DisplayPath(path) + " holds a private key, not a public key; refusing to show it as one");
    }
    for (const KeyBlob &key : keys)
        std::printf("%s\n", RenderKey(key, notation).value_or("").c_str());
    return 0;
}

int Info(std::span<char *const> args)
{
    if (args.empty())
        throw UsageProblem{"info needs at least one file"};
    // One bad file does not end the run: the remaining files are still listed, and the failure is
    // kept for the exit code.
    int status = 0;
    std::vector<std::pair<std::string, KeyBlobInfo>> publicKeys;
    std::vector<std::pair<std::string, KeyBlobInfo>> privateKeys;
    for (const char *arg : args) {
        std::string unreadable;
        const KeyBlob blob = LoadKeyFile(arg, &unreadable);
        const auto info = InspectKeyBlob(blob);
        if (!info) {
            // The most specific reason wins: a read error first, then content that is no key blob,
            // and last no content at all.
            const std::string why = !unreadable.empty() ? unreadable
                                    : HasKey(blob)      ? "not an RSA key blob"
                                                        : "missing or empty";
            std::printf("%s: unreadable (%s)\n", DisplayPath(arg).c_str(), why.c_str());
            status = Failure;
            continue;
        }
        const bool isPrivate = info->type == KeyBlobType::PrivateKeyBlob;
        std::printf("%s: %s key, %d bits, SHA-256 %s\n", DisplayPath(arg).c_str(), isPrivate ? "private" : "public", info->bits,
                    info->fingerprint.c_str());
        (isPrivate ? privateKeys : publicKeys).emplace_back(DisplayPath(arg), *info);
    }
    // Counts only files that were recognised. Two public files and one private file give no
    // verdict, while one of each plus an unreadable file still does.
    if (publicKeys.size() == 1 && privateKeys.size() == 1) {
        // For a private key, too, the fingerprint is that of its public key, so equal fingerprints
        // mean that both files belong to one pair.
        const bool pair = publicKeys[0].second.fingerprint == privateKeys[0].second.fingerprint;
        std::printf("%s and %s %s\n", publicKeys[0].first.c_str(), privateKeys[0].first.c_str(),
                    pair ? "form one pair" : "do not form a pair");
        if (!pair)
            status = Failure;
    }
    return status;
}

} // namespace

int main(int argc, char **argv)
{
    // A program can be started with argc 0; without the test, -1 would turn into a huge span
    // length.
    const std::span<char *const> args(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0));
    if (args.empty()) {
        std::fputs("tarvelin-cli: no command given (see --help)\n", stderr);
        return UsageError;
    }
    // A file-size limit must fail the write with EFBIG and a sentence, not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    // Safe to index only because the empty case has returned above. The handlers get subspan(1),
    // so they never see the command word.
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
        if (command == "public-from-private")
            return PublicFromPrivate(args.subspan(1));
        if (command == "info")
            return Info(args.subspan(1));
        // Thrown inside the try block on purpose, so an unknown command ends through the same
        // handler as a bad option.
        throw UsageProblem{"unknown command '" + DisplayPath(command) + "'"};
    } catch (const UsageProblem &problem) {
        std::fprintf(stderr, "tarvelin-cli: %s (see --help)\n", problem.message.c_str());
        return UsageError;
    }
}
