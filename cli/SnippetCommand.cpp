// The public key as a source file that checks tarvelin-cli's signatures.
#include "Commands.h"

#include "KeySnippets.h"

#include <cstdio>
#include <memory>

using namespace keys;
using base::DisplayPath;
using files::FileAccess;
using notation::DefaultSnippetName;
using notation::KeySnippet;
using notation::SnippetLanguage;
using notation::SnippetNameProblem;

namespace cli {

namespace {

struct SnippetOptions {
    SnippetLanguage language = SnippetLanguage::Cpp;
    std::string publicPath = pair::DefaultPublicKeyFile;
    std::string name;
};

int Snippet(const SnippetOptions &options)
{
    const std::string name = options.name.empty() ? DefaultSnippetName(options.language) : options.name;
    if (const auto problem = SnippetNameProblem(options.language, name))
        throw UsageProblem{"--name: " + *problem};
    int status = Failure;
    const std::optional<pair::KeyFile> key = SoundKeyFile(options.publicPath, pair::KeyWanted::PublicBlob, status);
    if (!key)
        return status;
    std::fputs(KeySnippet(key->bytes, options.language, name).c_str(), stdout);
    return 0;
}

} // namespace

Command AddSnippet(CLI::App &app)
{
    auto options = std::make_shared<SnippetOptions>();
    CLI::App *command = app.add_subcommand(
        "snippet", "Print a source file with the public key embedded and a function that is true only for a "
                   "signature 'tarvelin-cli sign' made of the data with its private key (SHA-256, default byte order).");
    AddChoice(*command, "--language", options->language,
              {{"cpp", SnippetLanguage::Cpp},
               {"c", SnippetLanguage::C},
               {"csharp", SnippetLanguage::CSharp},
               {"delphi", SnippetLanguage::Delphi}},
              "cpp (Windows, CryptoAPI), c (OpenSSL 3), csharp (.NET) or delphi (Windows, CryptoAPI)")
        ->required();
    command->add_option("--public", options->publicPath, "the public key file")->capture_default_str()->type_name("FILE");
    command->add_option("--name", options->name,
                        "the key's identifier (default publicKey, public_key for c, PublicKey for csharp and delphi)");
    command->footer("Tried with 1024-, 2048- and 4096-bit keys:\n"
                    "  cpp     MinGW-w64 g++ 12 (posix), run under Wine 8.0's CryptoAPI\n"
                    "  c       gcc 12.2 and g++ 12.2 with OpenSSL 3.0\n"
                    "  csharp  Mono 6.8 (mcs and mono)\n"
                    "  delphi  Free Pascal 3.2.2 in Delphi mode for win64, run under Wine 8.0; the Winapi.WinCrypt\n"
                    "          declarations it calls were the test's own, and no Delphi compiler was tried");
    return {command, [options] { return Snippet(*options); }};
}

} // namespace cli
