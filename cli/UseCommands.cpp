// Using the keys with the rest of the toolchain: sign, verify, encrypt, decrypt.
#include "Commands.h"

#include "ErrnoText.h"
#include "KeyUse.h"
#include "Passin.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>

using namespace keys;
using base::DisplayPath;

namespace cli {

namespace {

struct UseOptions {
    std::string keyPath;
    // The other file of the pair: never written over either.
    std::string partnerPath;
    bool keyIsPrivate = false;
    HashKind hash = HashKind::Sha256;
    Padding padding = Padding::Pkcs1;
    ByteOrder order = ByteOrder::CryptoApi;
    std::string signaturePath;
    std::string out;
    std::string data;
    std::string passin;
    bool quiet = false;
};

std::vector<pair::ProtectedFile> Kept(const UseOptions &options)
{
    const auto &privatePath = options.keyIsPrivate ? options.keyPath : options.partnerPath;
    const auto &publicPath = options.keyIsPrivate ? options.partnerPath : options.keyPath;
    return KeptFiles(publicPath, privatePath, options.data, {options.passin});
}

const char *PaddingName(Padding padding) { return padding == Padding::Oaep ? "OAEP" : "PKCS#1 v1.5"; }

// The key of a key file in any format import reads, or the failure already reported.
PkeyHolder KeyFor(const UseOptions &options, bool needPrivate, int &status)
{
    return UsableKey(options.keyPath, needPrivate, "no usable key in ", status, options.passin);
}

std::optional<Bytes> DigestOf(const std::string &path, HashKind kind, int &status)
{
    DataHash hash(kind);
    std::string error;
    if (!ReadChunks(path, [&](std::span<const std::uint8_t> chunk) { return hash.Update(chunk); }, error)) {
        status = Fail(error);
        return std::nullopt;
    }
    auto digest = hash.Finish();
    if (!digest)
        status = Fail("OpenSSL could not hash " + DataName(path));
    return digest;
}

int Sign(const UseOptions &options)
{
    int status = Failure;
    const PkeyHolder key = KeyFor(options, true, status);
    if (!key)
        return status;
    const auto digest = DigestOf(options.data, options.hash, status);
    if (!digest)
        return status;
    SignFailure failure = SignFailure::None;
    const auto signature = SignDigest(*key, options.hash, *digest, options.order, &failure);
    if (failure == SignFailure::DoesNotVerify)
        return Fail("the signature made with " + DisplayPath(options.keyPath)
                    + " does not verify with its own public key, so the private key is damaged; nothing written");
    if (!signature)
        return Fail("OpenSSL could not sign " + DataName(options.data) + " with " + DisplayPath(options.keyPath));
    std::string error;
    return WriteOutput(options.out, *signature, Kept(options), error) ? 0 : Fail(error);
}

// The hint for a signature that matches only in the other byte order, or nothing.
std::string ByteOrderHint(const EVP_PKEY &key, const UseOptions &options, std::span<const std::uint8_t> digest,
                          std::span<const std::uint8_t> signature)
{
    const bool big = options.order == ByteOrder::BigEndian;
    if (!VerifyDigest(key, options.hash, digest, signature, big ? ByteOrder::CryptoApi : ByteOrder::BigEndian))
        return {};
    return big ? ": the signature is in CryptoAPI byte order; leave out --byte-order big"
               : ": the signature is in big byte order; use --byte-order big";
}

// 0 the signature matches, 1 it does not, 2 it could not be checked: a
// licence check must tell a forgery from a broken setup.
int Verify(const UseOptions &options)
{
    if (ReadsStandardInput(options.signaturePath) && ReadsStandardInput(options.data))
        throw UsageProblem{"--signature " + DisplayPath(options.signaturePath) + " and DATA " + DisplayPath(options.data)
                           + " cannot both be standard input"};
    int status = Failure;
    const PkeyHolder key = KeyFor(options, false, status);
    if (!key)
        return CannotCheck;
    bool tooLong = false;
    std::string error;
    const auto signature = ReadAtMost(options.signaturePath, KeyBytes(*key), tooLong, error);
    if (!signature && !tooLong) {
        Fail(error);
        return CannotCheck;
    }
    const auto digest = DigestOf(options.data, options.hash, status);
    if (!digest)
        return CannotCheck;
    const std::string what = "the signature in " + DataName(options.signaturePath) + " does not match "
                             + DataName(options.data);
    if (!signature)
        return Fail(what);
    if (!VerifyDigest(*key, options.hash, *digest, *signature, options.order))
        return Fail(what + ByteOrderHint(*key, options, *digest, *signature));
    // Its answer lost, the check has not been told: not a mismatch.
    if (!options.quiet && (std::puts("signature ok") < 0 || std::fflush(stdout) != 0)) {
        Fail("cannot write output: " + files::ErrnoText(errno));
        return CannotCheck;
    }
    return 0;
}

int Encrypt(const UseOptions &options)
{
    int status = Failure;
    const PkeyHolder key = KeyFor(options, false, status);
    if (!key)
        return status;
    const std::size_t limit = MaxPlaintext(*key, options.padding);
    bool tooLong = false;
    std::string error;
    const auto plain = ReadAtMost(options.data, limit, tooLong, error);
    if (tooLong)
        return Fail(DataName(options.data) + " is too long: a " + std::to_string(EVP_PKEY_get_bits(key.get()))
                    + "-bit key encrypts at most " + std::to_string(limit) + " bytes with "
                    + PaddingName(options.padding) + " padding");
    if (!plain)
        return Fail(error);
    const auto cipher = EncryptBlock(*key, options.padding, *plain, options.order);
    if (!cipher)
        return Fail("OpenSSL could not encrypt " + DataName(options.data));
    return WriteOutput(options.out, *cipher, Kept(options), error) ? 0 : Fail(error);
}

int Decrypt(const UseOptions &options)
{
    int status = Failure;
    const PkeyHolder key = KeyFor(options, true, status);
    if (!key)
        return status;
    const std::size_t size = KeyBytes(*key);
    bool tooLong = false;
    std::string error;
    const auto cipher = ReadAtMost(options.data, size, tooLong, error);
    if (!cipher && !tooLong)
        return Fail(error);
    if (!cipher || cipher->size() != size)
        return Fail("cannot decrypt " + DataName(options.data) + ": a ciphertext of this key is exactly "
                    + std::to_string(size) + " bytes long");
    const auto plain = DecryptBlock(*key, options.padding, *cipher, options.order);
    if (!plain)
        return Fail("cannot decrypt " + DataName(options.data) + ": it was not encrypted to this key with "
                    + PaddingName(options.padding) + " padding in this byte order, or it is damaged");
    // What was encrypted was meant for the private key's owner alone.
    return WriteOutput(options.out, *plain, Kept(options), error, files::FileAccess::OwnerOnly) ? 0 : Fail(error);
}

void AddHash(CLI::App &command, UseOptions &options)
{
    AddChoice(command, "--hash", options.hash, {{"sha256", HashKind::Sha256}, {"sha1", HashKind::Sha1}},
              "the hash signed: sha256 (default) or sha1")
        ->type_name("HASH");
}

void AddPadding(CLI::App &command, UseOptions &options)
{
    AddChoice(command, "--padding", options.padding, {{"pkcs1", Padding::Pkcs1}, {"oaep", Padding::Oaep}},
              "pkcs1 (default, as CryptEncrypt) or oaep (its CRYPT_OAEP, SHA-1)")
        ->type_name("PADDING");
}

void AddCommon(CLI::App &command, UseOptions &options, const char *keyOption, const char *dataHelp, bool output)
{
    const bool isPrivate = std::string_view(keyOption) == "--private";
    options.keyPath = isPrivate ? pair::DefaultPrivateKeyFile : pair::DefaultPublicKeyFile;
    options.keyIsPrivate = isPrivate;
    options.partnerPath = isPrivate ? pair::DefaultPublicKeyFile : pair::DefaultPrivateKeyFile;
    command.add_option(keyOption, options.keyPath, "the key file: a key blob or any key import reads")
        ->capture_default_str()
        ->type_name("FILE");
    command.add_option("--passin", options.passin,
                       "the passphrase of an encrypted key file from file:PATH (its first line), env:VAR or fd:N, "
                       "instead of the terminal")
        ->type_name("SOURCE");
    if (output)
        command.add_option(isPrivate ? "--public" : "--private", options.partnerPath,
                           "the other file of the pair, which --out never replaces")
            ->capture_default_str()
            ->type_name("FILE");
    AddChoice(command, "--byte-order", options.order, {{"capi", ByteOrder::CryptoApi}, {"big", ByteOrder::BigEndian}},
              "capi (default: least significant byte first, as CryptoAPI) or big (OpenSSL, .NET)")
        ->type_name("ORDER");
    if (output)
        command.add_option("-o,--out", options.out, "write there instead of standard output (- for standard output)")
            ->type_name("FILE");
    command.add_option("DATA", options.data, dataHelp)->required();
}

Command UseCommand(CLI::App &app, const char *name, const char *help, int (*run)(const UseOptions &),
                   const std::function<void(CLI::App &, UseOptions &)> &add)
{
    auto options = std::make_shared<UseOptions>();
    CLI::App *command = app.add_subcommand(name, help);
    add(*command, *options);
    return {command, [options, run, command] {
                if (command->get_option("--passin")->count() && options->passin.empty())
                    throw UsageProblem{"--passin must be file:PATH, env:VAR or fd:N"};
                if (PassinReadsStandardInput(options->passin)) {
                    for (const auto &[name, path] : {std::pair<std::string, const std::string *>{"DATA", &options->data},
                                                     {"--signature", &options->signaturePath}})
                        if (ReadsStandardInput(*path))
                            throw UsageProblem{"--passin " + DisplayPath(options->passin) + " and " + name + " "
                                               + DisplayPath(*path) + " cannot both be standard input"};
                }
                return run(*options);
            }};
}

} // namespace

Command AddSign(CLI::App &app)
{
    return UseCommand(app, "sign", "Sign a file with RSA PKCS#1 v1.5 over its hash; writes the raw signature.", Sign,
                      [](CLI::App &command, UseOptions &options) {
                          AddHash(command, options);
                          AddCommon(command, options, "--private", "the file to sign; - for standard input", true);
                      });
}

Command AddVerify(CLI::App &app)
{
    return UseCommand(app, "verify", "Check a raw RSA PKCS#1 v1.5 signature of a file: 'signature ok' and status 0; "
                                     "status 1 when it does not match, 2 when it could not be checked.",
                      Verify, [](CLI::App &command, UseOptions &options) {
                          AddHash(command, options);
                          command.add_option("--signature", options.signaturePath, "the signature; - for standard input")
                              ->required()
                              ->type_name("FILE");
                          command.add_flag("-q,--quiet", options.quiet, "print no line on success");
                          AddCommon(command, options, "--public", "the signed file; - for standard input", false);
                      });
}

Command AddEncrypt(CLI::App &app)
{
    return UseCommand(app, "encrypt", "Encrypt a short file (up to k-11 bytes, k-42 with OAEP) to the public key.",
                      Encrypt, [](CLI::App &command, UseOptions &options) {
                          AddPadding(command, options);
                          AddCommon(command, options, "--public", "the plaintext; - for standard input", true);
                      });
}

Command AddDecrypt(CLI::App &app)
{
    return UseCommand(app, "decrypt", "Decrypt one ciphertext with the private key; writes nothing when it fails.",
                      Decrypt, [](CLI::App &command, UseOptions &options) {
                          AddPadding(command, options);
                          AddCommon(command, options, "--private", "the ciphertext; - for standard input", true);
                      });
}

} // namespace cli
