// The public keys as a source file that checks tarvelin-cli's signatures.
#include "Commands.h"

#include "Crypt_RSA.h"
#include "KeyReaders.h"
#include "KeySnippets.h"
#include "Passin.h"

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace keys;
using base::DisplayPath;
using files::FileAccess;
using notation::DefaultSnippetName;
using notation::KeySnippet;
using notation::KeysSnippet;
using notation::MaxSnippetKeys;
using notation::SnippetFunctionProblem;
using notation::SnippetKeysProblem;
using notation::SnippetLanguage;
using notation::SnippetNameProblem;
using notation::SnippetNames;

namespace cli {

namespace {

// What the snippet command was given. AddSnippet binds the fields to the options and Snippet reads
// them after parsing; an empty string or list means that the option was left out, and Snippet then
// settles the default.
struct SnippetOptions {
    SnippetLanguage language = SnippetLanguage::Cpp;
    std::vector<std::string> publicPaths;
    std::string name;
    std::string function;
    bool licence = false;
};

// The one place a snippet's key is read: a key blob must be the public one,
// as always; a key in another format gives its public half.
std::optional<pair::KeyFile> SnippetKey(const std::string &path, int &status)
{
    pair::LoadedKey loaded = pair::LoadKey(path, pair::KeyWanted::PublicBlob);
    // Only content that is no key blob goes on to conversion. A blob of the wrong kind stops here
    // as well, so a private key blob is not turned into its public half, although a private key in
    // another format is.
    if (loaded.refusal != pair::KeyRefusal::OtherContent || IsKeyBlob(loaded.file.content.kind))
        return SoundKeyFile(std::move(loaded), pair::KeyWanted::PublicBlob, status);
    // Open is never called on it, so the callback from SourceFor asks on the terminal. The
    // callback keeps a pointer to this object, which therefore has to outlive the conversion
    // below.
    KeyPassphrase passphrase; // the terminal, for a key kept encrypted
    base::Result<KeyBlob> publicBlob =
        PublicBlobOfAnyKey(loaded.file.bytes, passphrase.SourceFor(loaded.file.shown));
    // Asked before the result is judged: an interrupted prompt ends the process here, and the
    // reason a prompt failed is told in preference to the reader's own.
    const std::optional<std::string> problem = passphrase.AfterRead();
    // Bytes of no format at all are told as they always were.
    if (!problem && !publicBlob && publicBlob.code() == base::Code::NotAnyKey)
        return SoundKeyFile(std::move(loaded), pair::KeyWanted::PublicBlob, status);
    // Comes before the outcome is looked at, so that the warning is given for a key that cannot be
    // used as well.
    WarnIfOthersCanRead(loaded.file);
    if (problem || !publicBlob) {
        status = Fail("no usable key in " + loaded.file.shown + ": " + (problem ? *problem : publicBlob.reason()));
        return std::nullopt;
    }
    pair::KeyFile file = std::move(loaded.file);
    // From here on the bytes are the public blob, so nothing private travels on to the snippet.
    // The shown name stays for messages, and the content field still describes the file as it was
    // read.
    file.bytes = std::move(publicBlob).value();
    return file;
}

// The same key in two blobs: the header's algorithm id aside, modulus and exponent are equal.
bool SameKey(const KeyBlob &one, const KeyBlob &other)
{
    // A key blob starts with an 8-byte header whose last four bytes are the algorithm id, so one
    // key marked for signing and the same key marked for exchange compare equal. The sizes are
    // compared first because std::equal does not check where the second blob ends. Both blobs must
    // have at least these eight bytes.
    constexpr std::size_t header = 8;
    return one.size() == other.size() && std::equal(one.begin() + header, one.end(), other.begin() + header);
}

// Checks the names before it reads a key, so a wrong command line costs no passphrase prompt, and
// reads every key before it prints, so a key that fails leaves standard output empty.
int Snippet(const SnippetOptions &options)
{
    const std::vector<std::string> paths =
        options.publicPaths.empty() ? std::vector<std::string>{pair::DefaultPublicKeyFile} : options.publicPaths;
    if (paths.size() > MaxSnippetKeys)
        throw UsageProblem{"--public given " + std::to_string(paths.size()) + " times: a snippet holds at most "
                           + std::to_string(MaxSnippetKeys) + " keys"};
    const std::string name = options.name.empty() ? DefaultSnippetName(options.language) : options.name;
    // One key and the default function: the file as it has always been.
    const bool rotation = paths.size() > 1 || !options.function.empty() || options.licence;
    // The third name, that of the licence check, stays empty unless --licence is given.
    SnippetNames names{name, options.function, ""};
    // KeySnippet takes no function name, so the key's identifier is all there is to check here.
    if (!rotation) {
        if (const auto problem = SnippetNameProblem(options.language, name))
            throw UsageProblem{"--name: " + *problem};
    } else if (options.licence) {
        // --function names the licence check; the signature check is named after it.
        names.licence = options.function.empty() ? notation::DefaultLicenceFunction() : options.function;
        if (const auto problem = notation::SnippetLicenceProblem(options.language, names.licence))
            throw UsageProblem{"--function: " + *problem};
        // An empty name leaves the signature check at its default. Otherwise it follows the
        // licence check: --function IsPaid gives IsPaidSignature, and is_paid gives
        // is_paid_signature for c.
        names.function = options.function.empty() ? ""
                                                  : notation::LicenceSignatureFunction(options.language, options.function);
        // Comes after both function names are settled, since all the names are checked together.
        // The number of keys counts too, because several keys have numbered identifiers.
        if (const auto problem = SnippetKeysProblem(options.language, names, paths.size()))
            throw UsageProblem{"--name: " + *problem};
    } else {
        if (!options.function.empty())
            if (const auto problem = SnippetFunctionProblem(options.language, options.function))
                throw UsageProblem{"--function: " + *problem};
        if (const auto problem = SnippetKeysProblem(options.language, names, paths.size()))
            throw UsageProblem{"--name: " + *problem};
    }
    int status = Failure;
    std::vector<pair::KeyFile> keys;
    for (const std::string &path : paths) {
        std::optional<pair::KeyFile> key = SnippetKey(path, status);
        if (!key)
            return status;
        // The same key twice is a file not yet replaced by the new key: the
        // snippet would not take the signatures it is meant for.
        for (const pair::KeyFile &earlier : keys)
            if (SameKey(earlier.bytes, key->bytes))
                return Fail(earlier.shown == key->shown
                                ? key->shown + " is given to --public twice"
                                : earlier.shown + " and " + key->shown + " hold the same public key");
        // Its length gives the signatures' size the snippet checks: never 0.
        if (const base::Result<int> bits = KeyLength(key->bytes); !bits)
            return Fail("no usable key in " + key->shown + ": " + bits.reason());
        // Added only after both checks, so each new key is compared with every key accepted before
        // it.
        keys.push_back(std::move(*key));
    }
    // Without rotation there is exactly one path, the given or the default one, so front() exists.
    if (!rotation) {
        std::fputs(KeySnippet(keys.front().bytes, options.language, name).c_str(), stdout);
        return 0;
    }
    std::vector<KeyBlob> blobs;
    for (const pair::KeyFile &key : keys)
        blobs.push_back(key.bytes);
    std::fputs(KeysSnippet(blobs, options.language, names).c_str(), stdout);
    return 0;
}

} // namespace

Command AddSnippet(CLI::App &app)
{
    // CLI11 writes into these fields when it parses, after this function has returned. The
    // command's closure shares the ownership and keeps them alive until it has run.
    auto options = std::make_shared<SnippetOptions>();
    CLI::App *command = app.add_subcommand(
        "snippet", "Print a source file with the public keys embedded and a function that is true only for a "
                   "signature 'tarvelin-cli sign' made of the data with one of their private keys (SHA-256, "
                   "default byte order).");
    // The option is required, so the Cpp that SnippetOptions starts with never decides the
    // language.
    AddChoice(*command, "--language", options->language,
              {{"cpp", SnippetLanguage::Cpp},
               {"c", SnippetLanguage::C},
               {"csharp", SnippetLanguage::CSharp},
               {"delphi", SnippetLanguage::Delphi}},
              "cpp (Windows, CryptoAPI), c (OpenSSL 3), csharp (.NET) or delphi (Windows, CryptoAPI)")
        ->required();
    // A vector option would otherwise take all the words that follow it. Here each --public takes
    // one file, and TakeAll gathers the repeated ones in the order given.
    command
        ->add_option("--public", options->publicPaths,
                     "a public key file (default public.key); give it again for each further key the function "
                     "takes, up to " + std::to_string(MaxSnippetKeys))
        ->type_name("FILE")
        ->expected(1)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    command->add_option("--name", options->name,
                        "the key's identifier (default publicKey, public_key for c, PublicKey for csharp and "
                        "delphi); with several keys each has its number after it");
    command->add_option("--function", options->function,
                        "the function's name (default VerifySignature, verify_signature for c); the C and C++ key "
                        "helper and the Delphi unit are named after it, the C# class is partial, so that files "
                        "with their own --function and --name go into one program; with --licence it names the "
                        "licence check instead (default CheckLicence), and the signature check is named after it "
                        "with Signature (_signature for c) after the name");
    command->add_flag("--licence", options->licence,
                      "add CheckLicence, true only for the bytes of a licence file from 'sign --licence' whose "
                      "signature holds under one of the keys");
    command->footer("Tried with 1024-, 2048- and 4096-bit keys:\n"
                    "  cpp     MinGW-w64 g++ 12 (posix), run under Wine 8.0's CryptoAPI\n"
                    "  c       gcc 12.2 and g++ 12.2 with OpenSSL 3.0\n"
                    "  csharp  Mono 6.8 (mcs and mono)\n"
                    "  delphi  Free Pascal 3.2.2 in Delphi mode for win64 (the unit alone, with\n"
                    "          only the RTL), run under Wine 8.0; no Delphi compiler was tried");
    return {command, [options] { return Snippet(*options); }};
}

} // namespace cli
