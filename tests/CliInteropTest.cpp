// tarvelin-cli against the openssl command: signatures, ciphertexts and key
// conversions must agree both ways and in both byte orders.
#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"
#include "OpenSslHolders.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>

using namespace keys;
using namespace testing_support;

namespace {

// CryptoAPI keeps RSA numbers with the lowest byte first and openssl with the highest first, so
// turning the whole buffer round converts one form into the other. The argument is a copy, and the
// caller's bytes stay as they were.
KeyBlob Reversed(KeyBlob bytes)
{
    std::reverse(bytes.begin(), bytes.end());
    return bytes;
}

// Flips the lowest bit of the middle byte, index 128 of a 256-byte signature. The length stays the
// same, so a check that fails does so because of the content. The input must not be empty, since
// index 0 would then lie outside it.
KeyBlob OneByteChanged(KeyBlob bytes)
{
    bytes[bytes.size() / 2] ^= 0x01;
    return bytes;
}

// A 2048-bit pair made once, with its PEM forms written by openssl itself.
class CliWithOpenssl : public testing::Test {
protected:
    // Runs once for the whole suite, because making a 2048-bit key is slow. The tests work on
    // copies, so these files stay a reference for what the keys were.
    static void SetUpTestSuite()
    {
        keys_ = std::make_unique<TempDir>();
        ASSERT_EQ(Cli(keys_->path(), {"generate"}).status, 0);
        // Written by openssl from the CLI's own blobs, so the setup already shows that openssl can
        // read both. The export test later compares these PEM files byte for byte.
        ASSERT_EQ(Shell(keys_->path(), "openssl pkey -inform MSBLOB -in private.key -out private.pem").status, 0);
        ASSERT_EQ(Shell(keys_->path(), "openssl rsa -pubin -inform MSBLOB -in public.key -out public.pem").status, 0);
    }
    static void TearDownTestSuite() { keys_.reset(); }

    // A fresh directory with its own copies for each test, so that one test may add or replace
    // files without the next one seeing it.
    void SetUp() override
    {
        for (const char *name : {"public.key", "private.key", "public.pem", "private.pem"})
            std::filesystem::copy_file(*keys_ / name, dir / name);
        // At 29 bytes this text is short enough to be encrypted directly with either padding; the
        // smaller limit, for OAEP, is 214 bytes. It also serves as a file that is plainly no
        // signature.
        WriteBytes(dir / "data", Bytes("licence: ACME Corp, 10 seats\n"));
    }
    // `input` is the path of a file that becomes standard input, not the text itself; callers pass
    // a full path such as that of dir/data.
    CliRun Run(const std::vector<std::string> &args, const std::string &input = {}) const
    {
        return Cli(dir.path(), args, input);
    }
    // The command is shell text, so names with spaces would need quoting here, while Run passes
    // its arguments on one by one.
    CliRun Openssl(const std::string &command) const { return Shell(dir.path(), "openssl " + command); }
    KeyBlob Read(const std::string &name) const { return ReadBytes(dir / name); }

    TempDir dir;
    static inline std::unique_ptr<TempDir> keys_;
};

TEST_F(CliWithOpenssl, SignaturesAgreeBothWaysInBothByteOrders)
{
    for (const std::string hash : {"sha256", "sha1"}) {
        SCOPED_TRACE(hash);
        // A name of its own for each hash: --out does not replace bytes that may
        // happen to look like a key.
        const std::string ours = hash + ".ours.big";
        ASSERT_EQ(Run({"sign", "--hash", hash, "--byte-order", "big", "--out", ours, "data"}).status, 0);
        // openssl reads signatures with the highest byte first, so the file written with
        // --byte-order big goes to it unchanged.
        const CliRun checked = Openssl("dgst -" + hash + " -verify public.pem -signature " + ours + " data");
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        // By default, CryptSignHash's order: the same signature reversed; also from standard input.
        const CliRun capi = Run({"sign", "--hash", hash, "-"}, (dir / "data").string());
        ASSERT_EQ(capi.status, 0) << capi.err;
        // The PKCS#1 v1.5 signature that openssl checks here by default has no random part, so
        // signing the same data twice gives the same bytes and the two runs can be compared
        // directly.
        EXPECT_EQ(Bytes(capi.out), Reversed(Read(ours)));

        // The `theirs` files are overwritten for each hash. After the loop they hold the SHA-1
        // signature, which the check below the loop relies on.
        ASSERT_EQ(Openssl("dgst -" + hash + " -sign private.pem -out theirs.big data").status, 0);
        WriteBytes(dir / "theirs.capi", Reversed(Read("theirs.big")));
        WriteBytes(dir / "damaged.capi", OneByteChanged(Read("theirs.capi")));
        struct Case {
            std::vector<std::string> args;
            int status;
            std::string out;
            std::string err;
        };
        const std::string mismatch = " does not match data\n";
        // A signature in the wrong order still verifies once it is reversed, so the message can
        // name the option to add or leave out. The damaged signature and the 29-byte data file
        // verify in neither order and get the plain message, which must not hint at byte order.
        const Case cases[] = {
            {{"--byte-order", "big", "--signature", "theirs.big"}, 0, "signature ok\n", ""},
            {{"--signature", "theirs.capi"}, 0, "signature ok\n", ""},
            {{"--signature", "theirs.big"}, 1, "",
             "tarvelin-cli: the signature in theirs.big does not match data: the signature is in big byte order; "
             "use --byte-order big\n"},
            {{"--byte-order", "big", "--signature", "theirs.capi"}, 1, "",
             "tarvelin-cli: the signature in theirs.capi does not match data: the signature is in CryptoAPI byte "
             "order; leave out --byte-order big\n"},
            {{"--signature", "damaged.capi"}, 1, "", "tarvelin-cli: the signature in damaged.capi" + mismatch},
            {{"--signature", "data"}, 1, "", "tarvelin-cli: the signature in data" + mismatch},
        };
        for (const Case &c : cases) {
            // Built up as "verify --hash sha256", then the options of the case, then "data". The
            // last option is the name of the signature file, which labels a failure.
            std::vector<std::string> args{"verify", "--hash", hash};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back("data");
            const CliRun run = Run(args);
            EXPECT_EQ(run.status, c.status) << c.args.back();
            EXPECT_EQ(run.out, c.out) << c.args.back();
            EXPECT_EQ(run.err, c.err) << c.args.back();
        }
    }
    // theirs.capi is left from the last round, so "sha1" has to stay last in the list. The key,
    // the data and the byte order are all right here, and only the hash differs.
    const CliRun otherHash = Run({"verify", "--hash", "sha256", "--signature", "theirs.capi", "data"});
    EXPECT_EQ(otherHash.status, 1) << "a SHA-1 signature is no SHA-256 signature";
}

TEST_F(CliWithOpenssl, CiphertextsAgreeBothWaysWithBothPaddings)
{
    for (const std::string padding : {"pkcs1", "oaep"}) {
        SCOPED_TRACE(padding);
        // pkeyutl uses PKCS#1 v1.5 unless told otherwise, so only OAEP needs an option.
        const std::string mode = padding == "oaep" ? " -pkeyopt rsa_padding_mode:oaep" : "";
        // Ends in "-in " so that a file name can be appended; openssl writes the plaintext to
        // standard output.
        const std::string decrypt = "pkeyutl -decrypt -inkey private.pem" + mode + " -in ";
        // Names of their own for each padding: random ciphertext bytes may look
        // like a key, which --out does not replace.
        const std::string ours = padding + ".ours";
        ASSERT_EQ(Run({"encrypt", "--padding", padding, "--byte-order", "big", "--out", ours + ".big", "data"}).status, 0);
        // Both paddings put random bytes into each ciphertext, so two encryptions of the same data
        // differ and cannot be compared. Each side's output is decrypted by the other instead.
        EXPECT_EQ(Openssl(decrypt + ours + ".big").out, Text(dir / "data"));
        ASSERT_EQ(Run({"encrypt", "--padding", padding, "--out", ours + ".capi", "data"}).status, 0);
        // The default output is in CryptoAPI order and has to be reversed before openssl can
        // decrypt it.
        WriteBytes(dir / "ours.reversed", Reversed(Read(ours + ".capi")));
        EXPECT_EQ(Openssl(decrypt + "ours.reversed").out, Text(dir / "data"));

        // The other direction: openssl encrypts once, and the CLI must read the result as it is
        // with --byte-order big and reversed by default.
        ASSERT_EQ(Openssl("pkeyutl -encrypt -pubin -inkey public.pem" + mode + " -in data -out theirs.big").status, 0);
        WriteBytes(dir / "theirs.capi", Reversed(Read("theirs.big")));
        EXPECT_EQ(Run({"decrypt", "--padding", padding, "--byte-order", "big", "theirs.big"}).out, Text(dir / "data"));
        EXPECT_EQ(Run({"decrypt", "--padding", padding, "theirs.capi"}).out, Text(dir / "data"));

        WriteBytes(dir / "damaged", OneByteChanged(Read("theirs.capi")));
        const std::string paddingName = padding == "oaep" ? "OAEP" : "PKCS#1 v1.5";
        // theirs.big is intact, but it is read here in the default order and so looks like noise.
        // Failed padding does not tell damage from a wrong order or a wrong key, which is why both
        // files get one message naming all the causes.
        for (const char *bad : {"damaged", "theirs.big"}) {
            const CliRun failed = Run({"decrypt", "--padding", padding, "--out", "plain", bad});
            EXPECT_EQ(failed.status, 1) << bad;
            EXPECT_EQ(failed.err, "tarvelin-cli: cannot decrypt " + std::string(bad)
                                      + ": it was not encrypted to this key with " + paddingName
                                      + " padding in this byte order, or it is damaged\n");
            EXPECT_FALSE(std::filesystem::exists(dir / "plain")) << "nothing written";
        }

        // 256 bytes a 2048-bit key, less the padding.
        const std::size_t limit = padding == "oaep" ? 214 : 245;
        // PKCS#1 v1.5 takes at least 11 bytes, 256 - 11 = 245. OAEP with SHA-1 takes two 20-byte
        // hashes and 2 bytes more, 256 - 42 = 214.
        WriteBytes(dir / "longest", KeyBlob(limit, 'x'));
        // One byte over the limit. The file is itself named "too long", with a space, hence the
        // doubled words in the message expected below.
        WriteBytes(dir / "too long", KeyBlob(limit + 1, 'x'));
        ASSERT_EQ(Run({"encrypt", "--padding", padding, "--byte-order", "big", "--out", padding + ".c", "longest"}).status, 0);
        // The longest input must come back whole from openssl, which shows that the limit is not
        // set a byte too high.
        EXPECT_EQ(Openssl(decrypt + padding + ".c").out, std::string(limit, 'x'));
        const CliRun refused = Run({"encrypt", "--padding", padding, "--out", "c2", "too long"});
        EXPECT_EQ(refused.status, 1);
        EXPECT_EQ(refused.err, "tarvelin-cli: too long is too long: a 2048-bit key encrypts at most "
                                   + std::to_string(limit) + " bytes with " + paddingName + " padding\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "c2"));
    }
}

TEST_F(CliWithOpenssl, ExportWritesWhatOpensslWritesAndImportGivesTheBlobsBack)
{
    // openssl's own conversions of the same blobs, in both encodings.
    ASSERT_EQ(Openssl("rsa -pubin -inform MSBLOB -in public.key -outform DER -out public.der").status, 0);
    // Unencrypted PKCS#8. Together with public.der above and the PEM files from the setup, each
    // name "public." or "private." plus a format now exists, as the loop needs.
    ASSERT_EQ(Openssl("pkcs8 -topk8 -nocrypt -in private.pem -outform DER -out private.der").status, 0);
    for (const std::string format : {"pem", "der"}) {
        SCOPED_TRACE(format);
        // A key has one DER encoding in a given structure, and its PEM form is that in base64, so
        // the CLI and openssl can be held to identical bytes.
        EXPECT_EQ(Bytes(Run({"export", "--format", format}).out), Read("public." + format));
        ASSERT_EQ(Run({"export", "--key", "private", "--format", format, "--out", "exported." + format}).status, 0);
        EXPECT_EQ(Read("exported." + format), Read("private." + format));
        // An exported private key must be readable by its owner alone.
        EXPECT_EQ(FileMode(dir / ("exported." + format)), 0600u);

        // An empty directory, so that the import meets no existing pair, which it would have to
        // refuse.
        const TempDir other;
        const CliRun imported = Cli(other.path(), {"import", (dir / ("exported." + format)).string()});
        ASSERT_EQ(imported.status, 0) << imported.err;
        EXPECT_EQ(imported.out, "imported a 2048-bit key pair: public.key, private.key\n");
        // The import was given the private key file alone, so this public blob was derived from
        // it, and still it has to equal the original.
        EXPECT_EQ(ReadBytes(other / "public.key"), Read("public.key"));
        EXPECT_EQ(ReadBytes(other / "private.key"), Read("private.key"));
        EXPECT_EQ(FileMode(other / "private.key"), 0600u);
    }
}

TEST_F(CliWithOpenssl, OutputNeverReplacesAKeyFileAndEndlessInputEnds)
{
    // The link's target is relative and resolves inside `dir`. It gives the private key file a
    // second name, which a comparison of path texts would miss.
    std::filesystem::create_symlink("private.key", dir / "link.key");
    // A real ciphertext, so that the decrypt case below can fail only because of its --out.
    ASSERT_EQ(Run({"encrypt", "--out", "c", "data"}).status, 0);
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // The first five cases aim --out at a key file, once through the link. The last two read a
    // device that never ends: they finish only if reading stops as soon as the input is longer
    // than the key can take, 245 bytes to encrypt or 256 to decrypt.
    const Case cases[] = {
        {{"sign", "--out", "private.key", "data"}, "--out private.key is the private key file private.key; not writing over it"},
        {{"sign", "--out", "link.key", "data"}, "--out link.key is the private key file private.key; not writing over it"},
        {{"encrypt", "--out", "public.key", "data"}, "--out public.key is the public key file public.key; not writing over it"},
        {{"decrypt", "--out", "private.key", "c"}, "--out private.key is the private key file private.key; not writing over it"},
        {{"export", "--key", "private", "--out", "public.key"},
         "--out public.key is the public key file public.key; not writing over it"},
        {{"encrypt", "/dev/zero"}, "/dev/zero is too long: a 2048-bit key encrypts at most 245 bytes with PKCS#1 v1.5 padding"},
        {{"decrypt", "/dev/zero"}, "cannot decrypt /dev/zero: a ciphertext of this key is exactly 256 bytes long"},
    };
    for (const Case &c : cases) {
        const CliRun run = Run(c.args);
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, "tarvelin-cli: " + c.err + "\n");
        EXPECT_EQ(run.out, "");
        // Compared with the suite's originals after each case, so a key file that was touched is
        // noticed at the case that did it.
        EXPECT_EQ(Read("private.key"), ReadBytes(*keys_ / "private.key"));
        EXPECT_EQ(Read("public.key"), ReadBytes(*keys_ / "public.key"));
    }
}

TEST(CliImport, OpensslKeysImportWithTheFingerprintOpensslPrints)
{
    const TempDir dir;
    // One key in four containers: PKCS#8 and the older PKCS#1, each as PEM and as DER. Steps
    // joined by && stop at the first failure, so the status checked covers all four.
    ASSERT_EQ(Shell(dir.path(), "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out pkcs8.pem"
                                " && openssl rsa -in pkcs8.pem -traditional -out pkcs1.pem"
                                " && openssl rsa -in pkcs8.pem -traditional -outform DER -out pkcs1.der"
                                " && openssl pkey -in pkcs8.pem -outform DER -out pkcs8.der")
                  .status,
              0);
    // The fingerprint is SHA-256 over the DER form of the public key. With -r the digest comes
    // first on the line, so its 64 hex digits can be cut from the front.
    const CliRun digest = Shell(dir.path(), "openssl pkey -in pkcs8.pem -pubout -outform DER | openssl dgst -sha256 -r");
    const std::string fingerprint = digest.out.substr(0, 64);
    const CliRun modulus = Shell(dir.path(), "openssl rsa -in pkcs8.pem -modulus -noout");
    for (const char *file : {"pkcs8.pem", "pkcs1.pem", "pkcs1.der", "pkcs8.der"}) {
        const std::string pub = std::string(file) + ".pub";
        const std::string prv = std::string(file) + ".prv";
        // Names of its own for each container, so no import meets the files of the one before.
        const CliRun imported = Cli(dir.path(), {"import", "--public", pub, "--private", prv, file});
        ASSERT_EQ(imported.status, 0) << file << ": " << imported.err;
        const CliRun info = Cli(dir.path(), {"info", pub, prv});
        EXPECT_NE(info.out.find(pub + ": public key, 1024 bits, SHA-256 " + fingerprint + "\n"), std::string::npos)
            << info.out;
        // openssl's whole line, newline included, must appear in the output, indented by two
        // spaces.
        EXPECT_NE(info.out.find("  " + modulus.out), std::string::npos) << info.out;
        EXPECT_NE(info.out.find(pub + " and " + prv + " form one pair\n"), std::string::npos) << info.out;
    }
}

// A valid RSA key whose primes are 480 and 544 bits: openssl cannot be asked
// for one, so it is put together from its numbers here.
void WriteUnbalancedKey(const std::filesystem::path &file)
{
    const BnCtxHolder ctx(BN_CTX_new());
    BignumHolder p(BN_new()), q(BN_new()), n(BN_new()), e(BN_new()), d(BN_new()), p1(BN_new()), q1(BN_new()),
        phi(BN_new()), dp(BN_new()), dq(BN_new()), qinv(BN_new());
    // The public exponent has to be set before the loop, which looks for its inverse.
    ASSERT_TRUE(BN_set_word(e.get(), 65537));
    // The private exponent is the inverse of e modulo (p-1)(q-1). It does not exist when 65537
    // divides p-1 or q-1; then both primes are drawn again.
    do {
        ASSERT_TRUE(BN_generate_prime_ex(p.get(), 480, 0, nullptr, nullptr, nullptr));
        ASSERT_TRUE(BN_generate_prime_ex(q.get(), 544, 0, nullptr, nullptr, nullptr));
        ASSERT_TRUE(BN_sub(p1.get(), p.get(), BN_value_one()) && BN_sub(q1.get(), q.get(), BN_value_one()));
        ASSERT_TRUE(BN_mul(phi.get(), p1.get(), q1.get(), ctx.get()));
    } while (!BN_mod_inverse(d.get(), e.get(), phi.get(), ctx.get()));
    ASSERT_TRUE(BN_mul(n.get(), p.get(), q.get(), ctx.get()));
    // A 480-bit number times a 544-bit number has 1023 or 1024 bits. The refusal expected of this
    // key speaks of a 1024-bit modulus, so the shorter case must not slip through.
    ASSERT_EQ(BN_num_bits(n.get()), 1024);
    // The values for the Chinese remainder theorem: d modulo p-1, d modulo q-1 and, below, the
    // inverse of q modulo p. They have to match the order of the primes, p as the first factor and
    // q as the second.
    ASSERT_TRUE(BN_mod(dp.get(), d.get(), p1.get(), ctx.get()) && BN_mod(dq.get(), d.get(), q1.get(), ctx.get()));
    ASSERT_TRUE(BN_mod_inverse(qinv.get(), q.get(), p.get(), ctx.get()));

    const std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>> build(OSSL_PARAM_BLD_new());
    const std::pair<const char *, const BIGNUM *> numbers[] = {
        {OSSL_PKEY_PARAM_RSA_N, n.get()},          {OSSL_PKEY_PARAM_RSA_E, e.get()},
        {OSSL_PKEY_PARAM_RSA_D, d.get()},          {OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
        {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},    {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
        {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qinv.get()}};
    // The builder refers to these numbers until the parameters are made from it, so the holders
    // above must still be alive then.
    for (const auto &[name, value] : numbers)
        ASSERT_TRUE(OSSL_PARAM_BLD_push_BN(build.get(), name, value));
    const std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>> params(OSSL_PARAM_BLD_to_param(build.get()));
    const PkeyCtxHolder keyCtx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    // openssl fills this pointer with a new key, which `key` below takes over and frees.
    EVP_PKEY *raw = nullptr;
    ASSERT_TRUE(EVP_PKEY_fromdata_init(keyCtx.get()) > 0
                && EVP_PKEY_fromdata(keyCtx.get(), &raw, EVP_PKEY_KEYPAIR, params.get()) > 0);
    const PkeyHolder key(raw);
    const BioHolder out(BIO_new_file(file.c_str(), "w"));
    // The file is complete once `out` is destroyed at the end of this function, before the test
    // reads it. No cipher is given, so the key is stored in the clear.
    ASSERT_TRUE(out && PEM_write_bio_PrivateKey(out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
}

TEST(CliImport, RefusesWhatACryptoApiProviderCouldNotImportAndSaysWhy)
{
    const TempDir dir;
    // An ASSERT inside a helper leaves only the helper. This wrapper makes the test stop as well,
    // instead of going on without the file.
    ASSERT_NO_FATAL_FAILURE(WriteUnbalancedKey(dir / "unbalanced.pem"));
    // Each file has one fault: an EC key, an exponent of 2^32 + 1 = 4294967297, which needs 33
    // bits, a modulus of 1000 bits, where 1000 / 16 = 62.5, and an encrypted key. The EC key and
    // the 1000-bit key are also written as public keys, to be refused for the same reasons.
    ASSERT_EQ(Shell(dir.path(), "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.pem"
                                " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512"
                                "    -pkeyopt rsa_keygen_pubexp:4294967297 -out exponent.pem"
                                " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1000 -out odd.pem"
                                " && openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024"
                                "    -aes-128-cbc -pass pass:secret -out encrypted.pem"
                                " && openssl pkey -in ec.pem -pubout -out ec-public.pem"
                                " && openssl pkey -in odd.pem -pubout -out odd-public.pem && chmod 600 *")
                  .status,
              0);
    // The same 500 bytes every run: mt19937's sequence for a seed is fixed by the standard.
    std::mt19937 fixed(25);
    KeyBlob garbage(500);
    std::generate(garbage.begin(), garbage.end(), [&fixed] { return static_cast<std::uint8_t>(fixed() & 0xff); });
    WriteBytes(dir / "garbage", garbage);
    // A public JWK whose exponent is its modulus: its 617 digits are no answer to print.
    const std::string jwk = Text(FixturePath("formats/public.jwk"));
    // The search string is five characters long, so `n` is where the modulus text begins; it runs
    // up to the next quotation mark.
    const auto n = jwk.find("\"n\":\"") + 5;
    // The same text is used for both members, so the exponent is as long as the modulus, and the
    // message has to give its size, 2048 bits, in place of its digits.
    WriteBytes(dir / "exponent.jwk", Bytes("{\"kty\":\"RSA\",\"n\":\"" + jwk.substr(n, jwk.find('"', n) - n) + "\",\"e\":\""
                                             + jwk.substr(n, jwk.find('"', n) - n) + "\"}"));
    const std::pair<const char *, std::string> cases[] = {
        {"ec.pem", "it is an EC key, not an RSA key"},
        {"exponent.pem", "its public exponent 4294967297 does not fit in 32 bits"},
        {"exponent.jwk", "its public exponent of 2048 bits does not fit in 32 bits"},
        {"unbalanced.pem", "its primes are 480 and 544 bits long, not each exactly half of the 1024-bit modulus"},
        {"odd.pem", "its modulus is 1000 bits long, not a multiple of 16 bits"},
        {"encrypted.pem", "the key is encrypted and there is no terminal to ask for its passphrase"},
        {"ec-public.pem", "it is an EC key, not an RSA key"},
        {"odd-public.pem", "its modulus is 1000 bits long, not a multiple of 16 bits"},
        {"garbage", "not a key in any format import reads"},
    };
    // Listed after all inputs have been written, so that any later difference comes from an
    // import.
    const std::vector<std::string> before = EntriesOf(dir.path());
    for (const auto &[file, reason] : cases) {
        const CliRun run = Cli(dir.path(), {"import", file});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.err, "tarvelin-cli: cannot import " + std::string(file) + ": " + reason + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(EntriesOf(dir.path()), before) << file << ": no key file written";
    }
}

TEST(CliImport, AnEncryptedKeyIsOpenedWithThePassphraseTypedOnTheTerminal)
{
    const TempDir dir;
    // Only a real terminal can show the passphrase prompt, and `script` is what provides one here.
    REQUIRE_COMMAND("script", "util-linux");
    ASSERT_EQ(Shell(dir.path(), "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes-128-cbc"
                                " -pass pass:secret -out encrypted.pem")
                  .status,
              0);
    // script gives the program a terminal of its own and types what it is fed.
    const auto typed = [&](const std::string &passphrase, const std::string &keyFiles) {
        // Quoted twice because two shells read it: the inner quotes protect the program's path in
        // the shell that script starts, the outer ones make the whole command a single argument.
        // -e passes the program's exit status on, and timeout ends a run that waits for more
        // input. The passphrase stands inside printf's quoted format, so it must hold no quotation
        // mark, percent sign or backslash.
        return Shell(dir.path(), "printf '" + passphrase + "\\n' | timeout 30 script -qec "
                                     + Quoted(Quoted(TARVELIN_CLI) + " import " + keyFiles + " encrypted.pem")
                                     + " /dev/null");
    };
    // Written to other names, so that the default ones are still free for the attempt with the
    // right passphrase.
    const CliRun wrong = typed("guess", "--public w.pub --private w.prv");
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.out.find("Passphrase for encrypted.pem: "), std::string::npos) << wrong.out;
    // A terminal mixes standard output and standard error, so the error is looked for in `out`. It
    // is searched for without its line end, which a terminal may write as a carriage return and a
    // newline.
    EXPECT_NE(wrong.out.find("tarvelin-cli: cannot import encrypted.pem: the passphrase is wrong or the encrypted "
                             "key is damaged"),
              std::string::npos)
        << wrong.out;
    EXPECT_FALSE(std::filesystem::exists(dir / "w.pub"));

    const CliRun right = typed("secret", "");
    EXPECT_EQ(right.status, 0) << right.out;
    EXPECT_NE(right.out.find("imported a 1024-bit key pair: public.key, private.key"), std::string::npos) << right.out;
    const CliRun theirs = Shell(dir.path(), "openssl pkey -in encrypted.pem -passin pass:secret -pubout -outform DER"
                                            " | openssl dgst -sha256 -r");
    // The import must yield the very key openssl finds in the file, not merely some valid key.
    EXPECT_EQ(InspectKeyBlob(ReadBytes(dir / "public.key"))->fingerprint, theirs.out.substr(0, 64));
    EXPECT_EQ(FileMode(dir / "private.key"), 0600u);
}

// An EncryptedPrivateKeyInfo whose key derivation is `kdf` (a section of
// openssl asn1parse -genconf), over 1 KB of data that no passphrase opens.
std::string EncryptedKeyConfig(const std::string &pbes2Kdf, const std::string &otherScheme = {})
{
    // 2048 hex digits make 1024 bytes. The text is in openssl's configuration format, where
    // SEQUENCE:name stands for the section of that name, so the nesting of the key file is written
    // as a chain of sections.
    std::string config = "asn1 = SEQUENCE:epki\n[epki]\nalg = SEQUENCE:alg\n"
                         "data = FORMAT:HEX,OCTETSTRING:" + std::string(2048, 'a') + "\n";
    // With another scheme the caller describes the whole [alg] section, and `pbes2Kdf` is not
    // used.
    if (!otherScheme.empty())
        return config + "[alg]\n" + otherScheme;
    // [alg] leads to [pbes2], which leads to [kdf] and [enc]. [kdf] comes last, so that the
    // caller's text fills it and can add a section of its own after it, such as [p].
    return config + "[alg]\noid = OID:1.2.840.113549.1.5.13\nparams = SEQUENCE:pbes2\n"
                    "[pbes2]\nkdf = SEQUENCE:kdf\nenc = SEQUENCE:enc\n"
                    "[enc]\noid = OID:2.16.840.1.101.3.4.1.42\niv = FORMAT:HEX,OCTETSTRING:00112233445566778899aabbccddeeff\n"
                    "[kdf]\n" + pbes2Kdf;
}

TEST(CliImport, AKeyDerivationFarCostlierThanKeyToolsWriteIsRefusedBeforeAnyIsDone)
{
    const TempDir dir;
    // Stops right after "INTEGER:", so that each case appends its iteration count and a newline.
    const std::string pbkdf2 = "oid = OID:1.2.840.113549.1.5.12\nparams = SEQUENCE:p\n[p]\nsalt = FORMAT:HEX,OCTETSTRING:0011223344556677\n"
                               "iter = INTEGER:";
    // Ends after the salt; the cases add the lines for n, r and p.
    const std::string scrypt = "oid = OID:1.3.6.1.4.1.11591.4.11\nparams = SEQUENCE:p\n[p]\nsalt = FORMAT:HEX,OCTETSTRING:0011223344556677\n";
    const std::string pbe1 = "oid = OID:1.2.840.113549.1.12.1.3\nparams = SEQUENCE:p\n"
                             "[p]\nsalt = FORMAT:HEX,OCTETSTRING:0011223344556677\niter = INTEGER:";
    struct Case {
        const char *file;
        std::string config;
        std::string reason;
    };
    // Counts just over the limit, near 2^31, and at 2^70, which fits no 64-bit integer. The scrypt
    // cases each cross one limit only. 16384*8*15000 = 1966080000 is over 2^24, but needs just
    // 128*N*r = 16 MiB. 1048576*8*1 = 2^23 stays under the limit on work, but needs 128*N*r = 1024
    // MiB.
    const Case cases[] = {
        {"pbkdf2-2^31.der", EncryptedKeyConfig(pbkdf2 + "2147483647\n"),
         "deriving its key would take 2147483647 PBKDF2 iterations, over the 10000000 accepted (key tools write "
         "thousands to hundreds of thousands)"},
        {"pbkdf2-one-over.der", EncryptedKeyConfig(pbkdf2 + "10000001\n"),
         "deriving its key would take 10000001 PBKDF2 iterations, over the 10000000 accepted (key tools write "
         "thousands to hundreds of thousands)"},
        {"pbkdf2-2^70.pem", EncryptedKeyConfig(pbkdf2 + "0x400000000000000000\n"),
         "deriving its key would take more than 2^64 PBKDF2 iterations, over the 10000000 accepted (key tools write "
         "thousands to hundreds of thousands)"},
        {"scrypt-p15000.pem", EncryptedKeyConfig(scrypt + "n = INTEGER:16384\nr = INTEGER:8\np = INTEGER:15000\n"),
         "deriving its key would take scrypt with N*r*p = 1966080000 (N=16384, r=8, p=15000), over the 2^24 accepted "
         "(openssl writes N*r*p = 2^17)"},
        {"scrypt-1gib.der", EncryptedKeyConfig(scrypt + "n = INTEGER:1048576\nr = INTEGER:8\np = INTEGER:1\n"),
         "deriving its key would take scrypt with 1024 MiB of memory (N=1048576, r=8, p=1), more than the 32 MiB "
         "OpenSSL allows"},
        {"pkcs12-pbe.der", EncryptedKeyConfig({}, pbe1 + "2147483647\n"),
         "deriving its key would take 2147483647 PBE iterations, over the 10000000 accepted (key tools write "
         "thousands to hundreds of thousands)"},
    };
    for (const Case &c : cases) {
        const std::string file = c.file;
        WriteBytes(dir / (file + ".cnf"), Bytes(c.config));
        const bool pem = file.ends_with(".pem");
        // openssl builds the DER file from the configuration. For a .pem name the DER is then put
        // into base64 between the two marker lines by hand; otherwise it is just renamed.
        ASSERT_EQ(Shell(dir.path(), "openssl asn1parse -genconf " + file + ".cnf -out " + file + ".der >/dev/null"
                                        + (pem ? " && openssl base64 -in " + file + ".der | { echo '-----BEGIN "
                                                     "ENCRYPTED PRIVATE KEY-----'; cat; echo '-----END ENCRYPTED "
                                                     "PRIVATE KEY-----'; } >" + file
                                               : " && mv " + file + ".der " + file)
                                        + " && chmod 600 " + file)
                      .status,
                  0)
            << file;
    }
    // Taken once all the inputs exist, so that a key file written by a refused import would show
    // up as a new entry.
    const std::vector<std::string> before = EntriesOf(dir.path());
    for (const Case &c : cases) {
        // Without the refusal each would hold a core for minutes or fail as a
        // wrong passphrase; the test's time limit would say so.
        const CliRun run = Shell(dir.path(), "TARVELIN_TEST_PASS=secret " + Quoted(TARVELIN_CLI)
                                                 + " import --passin env:TARVELIN_TEST_PASS " + c.file);
        EXPECT_EQ(run.status, 1) << c.file;
        EXPECT_EQ(run.err, "tarvelin-cli: cannot import " + std::string(c.file) + ": " + c.reason + "\n") << c.file;
        EXPECT_EQ(EntriesOf(dir.path()), before) << c.file << ": no key file written";
    }
}

TEST(CliImport, TheDerivationCostsKeyToolsWriteImport)
{
    const TempDir dir;
    // ssh-keygen may be missing. The openssl cases run all the same, and only its two formats are
    // left out.
    const bool sshKeygen = Shell(dir.path(), "command -v ssh-keygen").status == 0;
    // ssh-keygen takes no key under 1024 bits.
    ASSERT_EQ(Shell(dir.path(), "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out plain.pem").status, 0);
    const std::string key = "plain.pem";
    // The common start of the PKCS#8 conversions; each case adds its derivation and its output
    // file.
    const std::string topk8 = "openssl pkcs8 -topk8 -in " + key + " -passout pass:secret ";
    struct Case {
        const char *file;
        std::string command;
    };
    // The counterpart of the refusals above, with costs that real tools produce. The million
    // iterations are ten times below the accepted 10000000, and the last file uses the older
    // encryption inside a traditional PEM file.
    std::vector<Case> cases = {
        {"genpkey-aes256.pem", "openssl pkey -in " + key + " -aes-256-cbc -passout pass:secret -out genpkey-aes256.pem"},
        {"pbkdf2-default.der", topk8 + "-v2 aes-128-cbc -outform DER -out pbkdf2-default.der"},
        {"pbkdf2-1000000.pem", topk8 + "-v2 aes-256-cbc -iter 1000000 -out pbkdf2-1000000.pem"},
        {"scrypt-default.pem", topk8 + "-scrypt -out scrypt-default.pem"},
        {"pkcs12-3des.pem", topk8 + "-v1 PBE-SHA1-3DES -out pkcs12-3des.pem"},
        {"traditional-aes.pem", "openssl rsa -in " + key + " -traditional -aes256 -passout pass:secret "
                                "-out traditional-aes.pem 2>/dev/null"},
    };
    if (sshKeygen) {
        // ssh-keygen -p rewrites a key in place, so it works on a copy named after the format. It
        // refuses a private key that others can read, hence the chmod before it. -P gives the old,
        // empty passphrase and -N the new one.
        for (const char *format : {"PKCS8", "PEM"})
            cases.push_back({format, std::string("cp ") + key + " " + format + " && chmod 600 " + format
                                         + " && ssh-keygen -q -p -m " + format + " -P '' -N secret -f " + format
                                         + " >/dev/null"});
    }
    // All the cases encrypt the same key, so one fingerprint serves for them all.
    const CliRun theirs = Shell(dir.path(), "openssl pkey -in " + key + " -pubout -outform DER | openssl dgst -sha256 -r");
    for (const Case &c : cases) {
        ASSERT_EQ(Shell(dir.path(), c.command).status, 0) << c.file;
        const std::string files = std::string(" --public ") + c.file + ".pub --private " + c.file + ".prv ";
        const CliRun run = Shell(dir.path(), "TARVELIN_TEST_PASS=secret " + Quoted(TARVELIN_CLI)
                                                 + " import -q --passin env:TARVELIN_TEST_PASS" + files + c.file);
        EXPECT_EQ(run.status, 0) << c.file << ": " << run.err;
        // EXPECT does not stop the test, so after a failed import there may be no file to inspect,
        // and the fingerprint is compared only when there is one.
        if (run.status == 0) {
            EXPECT_EQ(InspectKeyBlob(ReadBytes(dir / (std::string(c.file) + ".pub")))->fingerprint,
                      theirs.out.substr(0, 64))
                << c.file;
        }
    }
    // Comes last because it leaves the test: the openssl cases have been checked by then, and the
    // skip reports what was not tried.
    if (!sshKeygen)
        GTEST_SKIP() << "ssh-keygen (openssh-client) is not installed: its two formats were not tried";
}

TEST(CliKeys, LargestKeysPassOpensslsCheckAndNamesNeedNotBeUtf8)
{
    const TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "--bits", "4096"}).status, 0);
    // openssl recomputes how the parts of the private key relate, so a wrong prime or exponent in
    // the blob would show here.
    const CliRun check = Shell(dir.path(), "openssl rsa -inform MSBLOB -in private.key -check -noout");
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "RSA key ok\n");

    // Data named in Latin-1, not UTF-8: the bytes of the name are the name.
    const std::string latin1 = "licence-\xe9t\xe9.txt";
    WriteBytes(dir / latin1, Bytes("data"));
    // The name must reach the file system byte for byte; had it been converted on the way, the
    // file would not be found.
    const CliRun signedData = Cli(dir.path(), {"sign", "--out", "sig", latin1});
    ASSERT_EQ(signedData.status, 0) << signedData.err;
    EXPECT_EQ(Cli(dir.path(), {"verify", "--signature", "sig", latin1}).out, "signature ok\n");
    // A hex escape in C++ takes in all the hex digits that follow it; here the full stop ends it,
    // so the name holds the single byte E9.
    const CliRun missing = Cli(dir.path(), {"sign", "licence-\xe9.txt"});
    // Shown with the odd byte written out, not replaced.
    EXPECT_EQ(missing.err, "tarvelin-cli: cannot open licence-\\xe9.txt: No such file or directory\n");
}

TEST(CliShow, NamedWrappedAndCSharpTextsAndTheDelphiLineWarning)
{
    // Small fixed files, with the texts written out by hand: the window shows
    // content that is no key as it is, and so does plain show.
    const TempDir tiny;
    // The letters are the bytes 97, 98 and 99, which the expected texts below show. Three and five
    // bytes are few enough to follow each wrap by eye.
    WriteBytes(tiny / "public.key", Bytes("abc"));
    WriteBytes(tiny / "private.key", {1, 2, 3, 4, 5});
    // The checked-in 512-bit public key, for the commands that take a sound key only.
    const TempDir sound;
    std::filesystem::copy_file(FixturePath("pair512/public.key"), sound / "public.key");
    struct Case {
        const TempDir &dir;
        std::vector<std::string> args;
        std::string out;
    };
    // Delphi's upper bound is the size less one, so 3 bytes give 0..2. --wrap counts bytes per
    // line: 5 bytes wrapped at 2 give lines of 2, 2 and 1, and the 84 bytes of the public key
    // wrapped at 32 give 32, 32 and 20. In the ascii notation each byte becomes two letters from A
    // to P, high half first, so 164 = 0xA4 is KE and a wrap of 8 gives 16 letters.
    const Case cases[] = {
        {tiny, {"--notation", "delphi"}, "array[0..2] of System.Byte = (97,98,99)\narray[0..4] of System.Byte = (1,2,3,4,5)\n"},
        {tiny, {"--notation", "delphi", "--wrap", "2"},
         "array[0..2] of System.Byte = (\n  97,98,\n  99\n)\narray[0..4] of System.Byte = (\n  1,2,\n  3,4,\n  5\n)\n"},
        {tiny, {"--notation", "cpp", "--wrap", "4"},
         "unsigned char key[] = {\n    97,98,99\n}\nunsigned char key[] = {\n    1,2,3,4,\n    5\n}\n"},
        {tiny, {"--notation", "csharp"}, "byte[] key = {97,98,99}\nbyte[] key = {1,2,3,4,5}\n"},
        {sound, {"--notation", "csharp", "--key", "public", "--name", "VendorKey", "--wrap", "32"},
         "byte[] VendorKey = {\n"
         "    6,2,0,0,0,164,0,0,82,83,65,49,0,2,0,0,1,0,1,0,241,100,72,226,159,117,48,95,203,151,64,108,\n"
         "    83,37,140,84,252,78,16,91,237,111,221,222,170,185,73,139,184,80,92,238,90,20,11,68,136,189,19,156,227,125,"
         "237,232,\n"
         "    117,223,178,198,126,188,152,184,136,7,151,122,89,241,46,244,132,141,167,170\n"
         "}\n"},
        {sound, {"--notation", "ascii", "--key", "public", "--wrap", "8"},
         "AGACAAAAAAKEAAAA\nFCFDEBDBAAACAAAA\nABAAABAAPBGEEIOC\nJPHFDAFPMLJHEAGM\nFDCFIMFEPMEOBAFL\nONGPNNNOKKLJEJIL\n"
         "LIFAFMOOFKBEALEE\nIILNBDJMODHNONOI\nHFNPLCMGHOLMJILI\nIIAHJHHKFJPBCOPE\nIEINKHKK\n"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"show"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Cli(c.dir.path(), args);
        // args[1] is the notation, which labels a failure.
        EXPECT_EQ(run.status, 0) << c.args[1] << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[1];
        EXPECT_EQ(run.err, "") << c.args[1];
    }

    // A 2048-bit private key is one Delphi line of more than 1023 characters.
    const TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate"}).status, 0);
    const CliRun delphi = Cli(dir.path(), {"show", "--notation", "delphi"});
    EXPECT_EQ(delphi.status, 0);
    // The public blob is a 20-byte header and the 256-byte modulus, 276 bytes, so the bound is
    // 275. The private blob below has 1172 bytes: the header, two numbers of 256 bytes and five of
    // 128.
    EXPECT_TRUE(delphi.out.starts_with("array[0..275] of System.Byte = (6,2,0,0,0,164,0,0,82,83,65,49,0,8,0,0,"))
        << delphi.out.substr(0, 80);
    EXPECT_NE(delphi.out.find(")\narray[0..1171] of System.Byte = (7,2,0,0,0,164,0,0,82,83,65,50,0,8,0,0,"),
              std::string::npos);
    // 1172 numbers with commas between them are at least 2343 characters. The warning goes to
    // standard error and the status stays 0, so standard output holds nothing but the arrays.
    EXPECT_EQ(delphi.err, "tarvelin-cli: warning: a line above is longer than 1023 characters, which Delphi's "
                          "compiler refuses (F2069); --wrap 16 breaks it into short lines\n");
}

TEST_F(CliWithOpenssl, VerifyTellsAForgeryFromASetupThatCannotCheck)
{
    // Signed and checked in the default byte order throughout, so that order plays no part in any
    // of the failures below.
    ASSERT_EQ(Run({"sign", "-o", "sig", "data"}).status, 0);
    WriteBytes(dir / "forged", OneByteChanged(Read("sig")));
    WriteBytes(dir / "junk.key", Bytes("not a key"));
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    };
    // Status 1 means that the check was made and the signature does not match; status 2 means that
    // no check was possible, because a key, a file or an option was unusable. A script can thus
    // tell a forgery from a broken setup. "not a key" is 9 bytes long, as its message says.
    const Case cases[] = {
        {{"--signature", "sig", "data"}, 0, ""},
        {{"--signature", "forged", "data"}, 1, "the signature in forged does not match data"},
        {{"--signature", "sig", "public.pem"}, 1, "the signature in sig does not match public.pem"},
        {{"--signature", "sig", "--public", "missing.key", "data"}, 2, "no usable key in missing.key: missing or empty"},
        {{"--signature", "sig", "--public", "junk.key", "data"}, 2, "no usable key in junk.key: 9 bytes that are not a key"},
        {{"--signature", "missing.sig", "data"}, 2, "cannot open missing.sig: No such file or directory"},
        {{"--signature", "sig", "missing"}, 2, "cannot open missing: No such file or directory"},
        {{"--signature", "sig", "--hash", "md5", "data"}, 2, "--hash must be one of sha1, sha256 (see --help)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args{"verify"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Run(args);
        EXPECT_EQ(run.status, c.status) << c.err;
        EXPECT_EQ(run.err, c.err.empty() ? "" : "tarvelin-cli: " + c.err + "\n");
        // Standard output stays empty in every failing case, so a caller that looks only at it
        // cannot take a failure for success.
        EXPECT_EQ(run.out, c.status == 0 ? "signature ok\n" : "");
    }
}

TEST_F(CliWithOpenssl, ShortOptionsDashForStandardStreamsAndQuiet)
{
    // -o and --out, a file and "-": the same bytes.
    const CliRun exported = Run({"export"});
    // The PEM text of a key does not vary between runs, so a file and standard output can be
    // compared directly. The same holds for the signatures below.
    ASSERT_EQ(Run({"export", "-o", "short.pem"}).status, 0);
    EXPECT_EQ(Bytes(exported.out), Read("short.pem"));
    EXPECT_EQ(Run({"export", "--out", "-"}).out, exported.out);
    const CliRun signature = Run({"sign", "data"});
    ASSERT_EQ(Run({"sign", "-o", "sig", "data"}).status, 0);
    EXPECT_EQ(Bytes(signature.out), Read("sig"));
    EXPECT_EQ(Run({"sign", "--out", "-", "data"}).out, signature.out);
    ASSERT_EQ(Run({"encrypt", "-o", "cipher", "data"}).status, 0);
    ASSERT_EQ(Run({"decrypt", "-o", "plain", "cipher"}).status, 0);
    // Ciphertexts differ from run to run, so -o is checked here by encrypting and decrypting
    // again.
    EXPECT_EQ(Read("plain"), Read("data"));

    // The signature from standard input.
    const CliRun fromInput = Run({"verify", "--signature", "-", "data"}, (dir / "sig").string());
    EXPECT_EQ(fromInput.status, 0) << fromInput.err;
    EXPECT_EQ(fromInput.out, "signature ok\n");

    // -q and --quiet: the status alone, and errors still said.
    for (const char *quiet : {"-q", "--quiet"}) {
        const CliRun ok = Run({"verify", quiet, "--signature", "sig", "data"});
        EXPECT_EQ(ok.status, 0);
        EXPECT_EQ(ok.out + ok.err, "");
        // private.pem serves as data that was not signed. Quiet drops the success line but must
        // keep this error.
        const CliRun bad = Run({"verify", quiet, "--signature", "sig", "private.pem"});
        EXPECT_EQ(bad.status, 1);
        EXPECT_EQ(bad.err, "tarvelin-cli: the signature in sig does not match private.pem\n");

        const TempDir other;
        // The order matters: the import writes private.key under its default name, and
        // public-from-private then reads that file. generate uses names of its own, so that it
        // does not occupy the default ones.
        for (const std::vector<std::string> &args :
             {std::vector<std::string>{"generate", quiet, "--public", "a.pub", "--private", "a.prv"},
              {"import", quiet, (dir / "private.pem").string()},
              {"public-from-private", quiet, "--public", "b.pub", "--private", "private.key"}}) {
            const CliRun run = Cli(other.path(), args);
            EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
            EXPECT_EQ(run.out + run.err, "") << args[0];
        }
        // No -b was given, so this also pins the default size of 2048 bits.
        EXPECT_EQ(GetKeyLength(ReadBytes(other / "a.prv")), 2048);
        // b.pub went from openssl's PEM file through the import to a private blob and then to a
        // public one, and must still equal the original public key.
        EXPECT_EQ(ReadBytes(other / "b.pub"), Read("public.key"));
    }

    // -f and --force replace a lone private key alike.
    for (const char *force : {"-f", "--force"}) {
        const TempDir other;
        std::filesystem::copy_file(dir / "private.key", other / "private.key");
        // The same command without the flag has to fail first; otherwise the success below would
        // not show that the flag made the difference.
        EXPECT_EQ(Cli(other.path(), {"generate", "-b", "512"}).status, 1);
        const CliRun forced = Cli(other.path(), {"generate", force, "-b", "512"});
        EXPECT_EQ(forced.status, 0) << forced.err;
        // The old key had 2048 bits, so a length of 512 proves that the file was replaced.
        EXPECT_EQ(GetKeyLength(ReadBytes(other / "private.key")), 512);
        // The import gets a lone private key of its own, under a name whose public file does not
        // exist, so it too needs the consent that the flag gives.
        std::filesystem::copy_file(dir / "private.key", other / "lone.prv");
        const CliRun imported = Cli(other.path(), {"import", force, "--public", "lone.pub", "--private", "lone.prv",
                                                   (dir / "private.pem").string()});
        EXPECT_EQ(imported.status, 0) << imported.err;
    }
}

// A private key blob of `bits` bits with one bit changed in each of the named
// fields: 20-byte header, then n, p, q, dp, dq, qinv and d, little-endian.
KeyBlob Damaged(KeyBlob blob, int bits, std::initializer_list<const char *> fields)
{
    // Half the modulus in bytes: 512 / 16 = 32. The modulus and d take two halves each, the other
    // five fields one.
    const std::size_t half = static_cast<std::size_t>(bits) / 16;
    // For 512 bits p starts at 20 + 64 = 84, dp at 20 + 128 = 148 and d at 20 + 224 = 244. A field
    // name that is not in this table makes `at` throw.
    const std::map<std::string, std::size_t> offsets = {
        {"prime1", 20 + 2 * half}, {"exponent1", 20 + 4 * half}, {"privateExponent", 20 + 7 * half}};
    // The sixth byte from the low end of the field changes, so the number keeps its length and the
    // header still fits it. `at` throws if the blob is too short.
    for (const char *field : fields)
        blob.at(offsets.at(field) + 5) ^= 0x10;
    return blob;
}

TEST(CliSign, ASignatureThatDoesNotVerifyIsNeverWritten)
{
    const TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "-b", "512"}).status, 0);
    WriteBytes(dir / "data", Bytes("licence"));
    const KeyBlob good = ReadBytes(dir / "private.key");
    // 20 + 9 * 32 = 308. Damaged computes its offsets from this layout, so another size would mean
    // that it hits the wrong fields.
    ASSERT_EQ(good.size(), 308u);
    struct Case {
        std::initializer_list<const char *> damaged;
        int status;
        std::string err;
    };
    // A damaged prime is reported by the check of the primes against the modulus, even when d is
    // damaged too. With the primes intact, the damage to dp and d is caught by the check that the
    // parts belong together.
    const Case cases[] = {
        // Each is refused before it signs; the check of the signature itself
        // stays behind that, for a key that reads as sound.
        {{"prime1"}, 1,
         "tarvelin-cli: no usable key in bad.key: a damaged private key blob (the private key's primes do not give its "
         "modulus)\n"},
        {{"prime1", "privateExponent"}, 1,
         "tarvelin-cli: no usable key in bad.key: a damaged private key blob (the private key's primes do not give its "
         "modulus)\n"},
        {{"exponent1", "privateExponent"}, 1,
         "tarvelin-cli: no usable key in bad.key: a damaged private key blob (the private key's parts do not belong "
         "together)\n"},
    };
    for (const Case &c : cases) {
        WriteBytes(dir / "bad.key", Damaged(good, 512, c.damaged));
        MakeOwnerOnly(dir / "bad.key");
        // Removes what an earlier round may have left, so that a file found after the run was
        // written by this case.
        std::filesystem::remove(dir / "sig");
        const CliRun run = Cli(dir.path(), {"sign", "--private", "bad.key", "-o", "sig", "data"});
        EXPECT_EQ(run.status, c.status) << c.damaged.size();
        EXPECT_EQ(run.err, c.err);
        EXPECT_EQ(std::filesystem::exists(dir / "sig"), c.status == 0);
        if (c.status == 0) {
            EXPECT_EQ(Cli(dir.path(), {"verify", "--signature", "sig", "data"}).status, 0);
        }
        // Run again without -o: a signature sent to standard output must be held back just as one
        // meant for a file.
        const CliRun toOutput = Cli(dir.path(), {"sign", "--private", "bad.key", "data"});
        EXPECT_EQ(toOutput.status, c.status);
        EXPECT_EQ(toOutput.out.empty(), c.status != 0) << "nothing on standard output either";
    }
}

TEST(CliImport, APublicKeyBecomesThePublicKeyFileAlone)
{
    const TempDir keys;
    ASSERT_EQ(Cli(keys.path(), {"generate", "-b", "1024"}).status, 0);
    // A second, smaller pair, whose halves stand for a stranger's key in the cases below.
    ASSERT_EQ(Cli(keys.path(), {"generate", "-b", "512", "--public", "other.pub", "--private", "other.prv"}).status, 0);
    // The start shared by four conversions of one public key: the general public key structure and
    // the RSA-only one of PKCS#1, each as PEM and as DER.
    const std::string from = "openssl rsa -pubin -inform MSBLOB -in public.key";
    ASSERT_EQ(Shell(keys.path(), from + " -out spki.pem && " + from + " -outform DER -out spki.der && " + from
                                     + " -RSAPublicKey_out -out pkcs1.pem && " + from
                                     + " -RSAPublicKey_out -outform DER -out pkcs1.der 2>/dev/null")
                  .status,
              0);
    const KeyBlob publicKey = ReadBytes(keys / "public.key");
    for (const char *file : {"spki.pem", "spki.der", "pkcs1.pem", "pkcs1.der"}) {
        SCOPED_TRACE(file);
        const TempDir dir;
        const CliRun run = Cli(dir.path(), {"import", (keys / file).string()});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, "imported a 1024-bit public key: public.key\n");
        // All four containers must lead to the same blob that the CLI generated, whichever
        // structure they use.
        EXPECT_EQ(ReadBytes(dir / "public.key"), publicKey);
        EXPECT_EQ(EntriesOf(dir.path()), std::vector<std::string>{"public.key"}) << "no private key file";
    }

    // Beside what is already there: never two halves of different keys.
    struct Case {
        const char *name;
        const char *publicFile;  // copied to public.key, or nothing
        const char *privateFile; // copied to private.key, or nothing
        int status;
        std::string err;
    };
    // A public key file is replaced without a question when it holds just another public key and
    // no private key stands beside it, since nothing secret is lost. A private key there or a
    // complete pair is refused, while a PEM file needs --force.
    const Case cases[] = {
        {"its own private key", nullptr, "private.key", 0, ""},
        {"another public key", "other.pub", nullptr, 0, ""},
        {"another private key", nullptr, "other.prv", 1,
         "tarvelin-cli: the public key is not the public half of the private key in private.key; writing it would "
         "leave two keys that are not one pair\n"},
        {"a private key in the public file", "other.prv", nullptr, 1,
         "tarvelin-cli: public.key holds a private key, not a public key; move it away, then start again\n"},
        {"something else in the public file", "spki.pem", nullptr, 1,
         "tarvelin-cli: public.key holds a PEM public key; pass --force to replace it\n"},
        {"a complete pair", "public.key", "private.key", 1,
         "tarvelin-cli: public.key and private.key already hold a key pair; delete them before generating new keys\n"},
    };
    // A new directory for each case, holding the key to import and at most the two files the case
    // names.
    for (const Case &c : cases) {
        const TempDir dir;
        std::filesystem::copy_file(keys / "spki.pem", dir / "spki.pem");
        if (c.publicFile)
            std::filesystem::copy_file(keys / c.publicFile, dir / "public.key");
        if (c.privateFile)
            std::filesystem::copy_file(keys / c.privateFile, dir / "private.key");
        const KeyBlob publicBefore = c.publicFile ? ReadBytes(dir / "public.key") : KeyBlob();
        const CliRun run = Cli(dir.path(), {"import", "spki.pem"});
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        // After success the file holds the imported key. After a refusal it holds its old bytes,
        // or is still missing if there was none.
        if (c.status == 0)
            EXPECT_EQ(ReadBytes(dir / "public.key"), publicKey) << c.name;
        else if (c.publicFile)
            EXPECT_EQ(ReadBytes(dir / "public.key"), publicBefore) << c.name;
        else
            EXPECT_FALSE(std::filesystem::exists(dir / "public.key")) << c.name;
    }
}

TEST(CliImport, OpenSshKeysGetTheSshKeygenCommandThatConvertsThem)
{
    const TempDir dir;
    REQUIRE_COMMAND("ssh-keygen", "openssh-client");
    // ssh-keygen's default format for a new key is its own.
    ASSERT_EQ(Shell(dir.path(), "ssh-keygen -q -t rsa -b 1024 -N '' -f id_rsa").status, 0);
    // Its public key line is read as it stands.
    const CliRun line = Cli(dir.path(), {"import", "--public", "line.pub", "id_rsa.pub"});
    // id_rsa.pub is the one-line public key that ssh-keygen writes beside the private one. It goes
    // to line.pub, so that public.key stays absent for the check below.
    EXPECT_EQ(line.status, 0) << line.err;
    const std::pair<const char *, std::string> refused[] = {
        {"id_rsa", "it is a private key in OpenSSH's own format; 'ssh-keygen -p -m PEM -f id_rsa' rewrites it in "
                   "place as PEM, which import reads"},
    };
    // The advice has to name the file that was given, because it is meant to be copied into a
    // shell as it stands.
    for (const auto &[file, advice] : refused) {
        const CliRun run = Cli(dir.path(), {"import", file});
        EXPECT_EQ(run.status, 1) << file;
        EXPECT_EQ(run.err, "tarvelin-cli: cannot import " + std::string(file) + ": " + advice + "\n");
        EXPECT_FALSE(std::filesystem::exists(dir / "public.key"));
    }
    // The advice works: after it, both import.
    ASSERT_EQ(Shell(dir.path(), "ssh-keygen -q -e -m PKCS8 -f id_rsa.pub >id_rsa.pem"
                                " && ssh-keygen -q -p -m PEM -P '' -N '' -f id_rsa")
                  .status,
              0);
    // Despite its name id_rsa.pem holds the public key, converted from id_rsa.pub, while id_rsa
    // itself was rewritten in place as PEM.
    const CliRun publicOnly = Cli(dir.path(), {"import", "--public", "ssh.pub", "id_rsa.pem"});
    EXPECT_EQ(publicOnly.status, 0) << publicOnly.err;
    const CliRun pair = Cli(dir.path(), {"import", "id_rsa"});
    EXPECT_EQ(pair.status, 0) << pair.err;
    // Three routes to one key must agree: from the private key, from the converted public key and
    // from ssh-keygen's own line.
    EXPECT_EQ(ReadBytes(dir / "public.key"), ReadBytes(dir / "ssh.pub"));
    EXPECT_EQ(ReadBytes(dir / "line.pub"), ReadBytes(dir / "ssh.pub"));
}

TEST(CliImport, AnEncryptedKeyOpensWithAPassphraseFromAFileTheEnvironmentOrADescriptor)
{
    const TempDir dir;
    // pass.txt has a second line that must not become part of the passphrase, and nul.txt has more
    // text after a NUL byte. long.txt holds 1024 letters, one more than the 1023 accepted.
    ASSERT_EQ(Shell(dir.path(), "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -aes-128-cbc"
                                " -pass pass:secret -out encrypted.pem"
                                " && printf 'secret\\nnot this line\\n' >pass.txt && printf 'guess\\n' >wrong.txt"
                                " && printf 'secret\\0not this\\n' >nul.txt && head -c 1024 /dev/zero | tr '\\0' a >long.txt")
                  .status,
              0);
    const CliRun theirs = Shell(dir.path(), "openssl pkey -in encrypted.pem -passin pass:secret -pubout -outform DER"
                                            " | openssl dgst -sha256 -r");
    // setsid starts the program in a session without a terminal, so it cannot fall back on a
    // prompt, and -w waits for it and passes on its status. timeout ends a run that hangs all the
    // same.
    const std::string cli = "timeout 30 setsid -w " + Quoted(TARVELIN_CLI) + " import --passin ";
    struct Case {
        const char *name;
        std::string command; // the key files are added as NAME.pub and NAME.prv
        int status;
        std::string err;
    };
    const std::string wrong = "tarvelin-cli: cannot import encrypted.pem: the passphrase is wrong or the encrypted key "
                              "is damaged\n";
    // The name of each case becomes the name of its key files. An empty variable counts as a
    // passphrase that was given: it is tried and found wrong, not treated as missing. The two long
    // cases must fail before the key is tried, with a message that names their source.
    const Case cases[] = {
        {"file", cli + "file:pass.txt", 0, ""},
        {"env", "TARVELIN_TEST_PASS=secret " + cli + "env:TARVELIN_TEST_PASS", 0, ""},
        {"fd", cli + "fd:3", 0, ""},
        {"stdin", cli + "fd:0", 0, ""},
        // As openssl reads it (checked below): up to the NUL.
        {"nul", cli + "file:nul.txt", 0, ""},
        {"wrong", cli + "file:wrong.txt", 1, wrong},
        {"empty", "TARVELIN_TEST_PASS= " + cli + "env:TARVELIN_TEST_PASS", 1, wrong},
        // Past what OpenSSL's callbacks take (it cuts the rest): refused from every source alike.
        {"long", cli + "file:long.txt", 1, "tarvelin-cli: the passphrase in long.txt is longer than 1023 bytes\n"},
        {"long-env", "TARVELIN_TEST_PASS=$(cat long.txt) " + cli + "env:TARVELIN_TEST_PASS", 1,
         "tarvelin-cli: the passphrase in the environment variable TARVELIN_TEST_PASS is longer than 1023 bytes\n"},
    };
    // Shows that openssl itself stops at the NUL, which is what the "nul" case expects of the CLI.
    EXPECT_EQ(Shell(dir.path(), "openssl pkey -in encrypted.pem -passin file:nul.txt -noout").status, 0);
    for (const Case &c : cases) {
        const std::string files = std::string(" --public ") + c.name + ".pub --private " + c.name + ".prv encrypted.pem";
        // Each command gets pass.txt on descriptor 3 and on standard input, though only "fd" and
        // "stdin" read them. The others must keep to the source they name: "wrong" still fails
        // although the right passphrase is waiting on standard input.
        const CliRun run = Shell(dir.path(), c.command + files + " 3<pass.txt <pass.txt");
        EXPECT_EQ(run.status, c.status) << c.name;
        EXPECT_EQ(run.err, c.err) << c.name;
        // The private key file must exist exactly when the import succeeded.
        EXPECT_EQ(std::filesystem::exists(dir / (std::string(c.name) + ".prv")), c.status == 0) << c.name;
        if (c.status == 0) {
            EXPECT_EQ(InspectKeyBlob(ReadBytes(dir / (std::string(c.name) + ".pub")))->fingerprint,
                      theirs.out.substr(0, 64))
                << c.name;
        }
    }
}

} // namespace
