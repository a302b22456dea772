// Every key format import reads, against the tools that wrote the fixtures:
// the key each peer reads from its own file is the key we read from it, and
// hostile or damaged files get a bounded answer.
#include "CliRun.h"
#include "KeyContent.h"
#include "KeyReaders.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace keys;
using namespace testing_support;

namespace {

const std::string Passphrase = "tarvelin";

PassphraseSource Gives(const std::string &text)
{
    return [text] { return std::optional<SecretString>(SecretString(text.begin(), text.end())); };
}

const PassphraseSource Nobody = [] { return std::optional<SecretString>(); };

// The "Modulus=HEX" line of a command's output (openssl -modulus, or our info).
std::string ModulusLine(const std::string &out)
{
    const auto at = out.find("Modulus=");
    return at == std::string::npos ? std::string() : out.substr(at, out.find('\n', at) - at);
}

// Prints "Modulus=HEX" of an RSA key in .NET's XML, a .snk or an `sn -p` file, as Mono reads them.
constexpr const char *MonoModulus = R"(using System; using System.IO; using System.Security.Cryptography;
class Modulus { static void Main(string[] args) {
  var rsa = new RSACryptoServiceProvider();
  byte[] bytes = File.ReadAllBytes(args[1]);
  if (args[0] == "xml") rsa.FromXmlString(File.ReadAllText(args[1]));
  else if (args[0] == "snk") rsa.ImportCspBlob(bytes);
  else { byte[] blob = new byte[bytes.Length - 12]; Array.Copy(bytes, 12, blob, 0, blob.Length); rsa.ImportCspBlob(blob); }
  Console.WriteLine("Modulus=" + BitConverter.ToString(rsa.ExportParameters(false).Modulus).Replace("-", ""));
} })";

// The JWK's n as hex, by Python's json and base64.
constexpr const char *PythonJwkModulus =
    "python3 -c 'import base64, json, sys; n = json.load(open(sys.argv[1]))[\"n\"]; "
    "print(\"Modulus=\" + base64.urlsafe_b64decode(n + \"=\" * (-len(n) % 4)).hex().upper())' ";

// A MAC-less PKCS#12 store of the 512-bit fixture key in a shrouded bag and
// `encryptedParts` empty encrypted parts beside it, each costing a key
// derivation of `iterations`: a file anyone can make of copies of one part.
KeyBlob StoreWithEncryptedParts(int encryptedParts, int iterations)
{
    const BioHolder pem(BIO_new_file(FixturePath("pair512/private.pem").c_str(), "r"));
    const PkeyHolder key(pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    const auto freeSafes = [](STACK_OF(PKCS7) *safes) { sk_PKCS7_pop_free(safes, PKCS7_free); };
    const auto freeBags = [](STACK_OF(PKCS12_SAFEBAG) *bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); };
    STACK_OF(PKCS7) *rawSafes = nullptr;
    STACK_OF(PKCS12_SAFEBAG) *rawKeyBags = nullptr;
    const std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype(freeBags)> empty(sk_PKCS12_SAFEBAG_new_null(), freeBags);
    EXPECT_TRUE(key && empty);
    const bool built = PKCS12_add_safe_ex(&rawSafes, empty.get(), NID_aes_256_cbc, iterations, Passphrase.c_str(),
                                          nullptr, nullptr) == 1;
    const std::unique_ptr<STACK_OF(PKCS7), decltype(freeSafes)> safes(rawSafes, freeSafes);
    EXPECT_TRUE(built);
    for (int i = 1; i < encryptedParts; ++i)
        sk_PKCS7_push(safes.get(), static_cast<PKCS7 *>(ASN1_item_dup(ASN1_ITEM_rptr(PKCS7), sk_PKCS7_value(safes.get(), 0))));
    EXPECT_TRUE(PKCS12_add_key_ex(&rawKeyBags, key.get(), 0, iterations, NID_aes_256_cbc, Passphrase.c_str(), nullptr,
                                  nullptr));
    const std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), decltype(freeBags)> keyBags(rawKeyBags, freeBags);
    EXPECT_TRUE(PKCS12_add_safe_ex(&rawSafes, keyBags.get(), -1, 0, nullptr, nullptr, nullptr) == 1);
    const Pkcs12Holder store(PKCS12_add_safes_ex(safes.get(), 0, nullptr, nullptr));
    unsigned char *der = nullptr;
    const int length = store ? i2d_PKCS12(store.get(), &der) : -1;
    EXPECT_GT(length, 0);
    const OpenSslBytes owned(der);
    return length > 0 ? KeyBlob(der, der + length) : KeyBlob();
}

// One short reason each, never a key.
struct Refusal {
    const char *name;
    KeyBlob bytes;
    std::string passphrase; // empty: nobody to ask
    std::string reason;
};

void ExpectRefused(const std::vector<Refusal> &cases)
{
    for (const auto &c : cases) {
        const base::Result<KeyRead> read =
            ReadAnyKey(c.bytes, c.passphrase.empty() ? Nobody : Gives(c.passphrase));
        ASSERT_FALSE(read) << c.name;
        EXPECT_EQ(read.reason(), c.reason) << c.name;
        // Callers tell bytes of no format by the code, never by the sentence.
        EXPECT_EQ(read.code() == base::Code::NotAnyKey, c.reason == NotAnyKey) << c.name;
    }
}

// `from` replaced by `to` at its first place in `text`; nothing when it is not there.
std::string Replaced(std::string text, const std::string &from, const std::string &to)
{
    const auto at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
}

const std::string WrongPassphrase = "the passphrase is wrong or the encrypted key is damaged";
const std::string NoOneToAsk = "the key is encrypted and there is no terminal to ask for its passphrase";

} // namespace

// One row a file: our info's modulus is the one the peer prints from its own
// file; for the files of the openssl key, import writes exactly the blobs
// openssl writes with -outform MSBLOB.
TEST(KeyFormats, EachPeersFileImportsToTheKeyThePeerReadsFromIt)
{
    REQUIRE_COMMAND("openssl", "openssl");
    REQUIRE_COMMAND("ssh-keygen", "openssh-client");
    REQUIRE_COMMAND("mcs", "mono-mcs");
    REQUIRE_COMMAND("mono", "mono-runtime");
    const TempDir dir;
    for (const auto &entry : std::filesystem::directory_iterator(FixturePath("formats"))) {
        std::filesystem::copy_file(entry.path(), dir / entry.path().filename());
        MakeOwnerOnly(dir / entry.path().filename());
    }
    WriteBytes(dir / "modulus.cs", testing_support::Bytes(MonoModulus));
    ASSERT_EQ(Shell(dir.path(), "mcs -nologo -out:modulus.exe modulus.cs").status, 0);
    const std::string rsa = "openssl rsa -noout -modulus -passin pass:" + Passphrase + " -in ";
    const std::string p12 = "openssl pkcs12 -nocerts -nodes -passin pass:" + Passphrase + " -in ";
    const struct {
        const char *file;
        std::string peer; // prints Modulus=HEX from the file
        bool isPrivate;
        std::string format;
        bool opensslKey; // made from key-pkcs8.pem
    } rows[] = {
        {"key-pkcs8.pem", rsa + "key-pkcs8.pem", true, "a PKCS#8 private key in PEM", true},
        {"key-pkcs8.der", rsa + "key-pkcs8.der -inform DER", true, "a PKCS#8 private key in DER", true},
        {"key-pkcs1.pem", rsa + "key-pkcs1.pem", true, "a PKCS#1 private key in PEM", true},
        {"key-pkcs1.der", rsa + "key-pkcs1.der -inform DER", true, "a PKCS#1 private key in DER", true},
        {"key-pkcs8-encrypted.pem", rsa + "key-pkcs8-encrypted.pem", true, "an encrypted PKCS#8 private key in PEM", true},
        {"key-pkcs8-encrypted.der", rsa + "key-pkcs8-encrypted.der -inform DER", true,
         "an encrypted PKCS#8 private key in DER", true},
        {"key-pkcs1-encrypted.pem", rsa + "key-pkcs1-encrypted.pem", true, "an encrypted PKCS#1 private key in PEM",
         true},
        {"key-plain.pvk", rsa + "key-plain.pvk -inform PVK", true, "a PVK private key", true},
        {"key-encrypted.pvk", rsa + "key-encrypted.pvk -inform PVK -provider legacy -provider default", true,
         "an encrypted PVK private key", true},
        {"store.p12", p12 + "store.p12 | openssl rsa -noout -modulus", true, "a PKCS#12 key store", true},
        {"store-legacy.p12", p12 + "store-legacy.p12 -legacy | openssl rsa -noout -modulus", true,
         "a PKCS#12 key store", true},
        {"key.jwk", PythonJwkModulus + std::string("key.jwk"), true, "a JWK private key", true},
        {"public.jwk", PythonJwkModulus + std::string("public.jwk"), false, "a JWK public key", true},
        {"public-spki.pem", "openssl rsa -pubin -noout -modulus -in public-spki.pem", false,
         "a SubjectPublicKeyInfo public key in PEM", true},
        {"public-spki.der", "openssl rsa -pubin -inform DER -noout -modulus -in public-spki.der", false,
         "a SubjectPublicKeyInfo public key in DER", true},
        {"public-pkcs1.pem", "openssl rsa -RSAPublicKey_in -noout -modulus -in public-pkcs1.pem", false,
         "a PKCS#1 public key in PEM", true},
        {"public-pkcs1.der", "openssl rsa -RSAPublicKey_in -inform DER -noout -modulus -in public-pkcs1.der", false,
         "a PKCS#1 public key in DER", true},
        {"id_rsa.pub", "ssh-keygen -e -m PKCS8 -f id_rsa.pub | openssl rsa -pubin -noout -modulus", false,
         "an OpenSSH public key", true},
        {"key.xml", "mono modulus.exe xml key.xml", true, "an XML <RSAKeyValue> private key", false},
        {"public.xml", "mono modulus.exe xml public.xml", false, "an XML <RSAKeyValue> public key", false},
        {"key.snk", "mono modulus.exe snk key.snk", true, "a private key blob with CALG_RSA_SIGN (a .snk)", false},
        {"key.snk.pub", "mono modulus.exe snpub key.snk.pub", false, "a strong-name public key file (sn -p)", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        const base::Result<KeyRead> read = ReadAnyKey(ReadBytes(dir / row.file), Gives(Passphrase));
        ASSERT_TRUE(read) << read.reason();
        EXPECT_EQ(read->isPrivate, row.isPrivate);
        EXPECT_EQ(read->format, row.format);
        const CliRun peer = Shell(dir.path(), row.peer);
        ASSERT_EQ(peer.status, 0) << peer.err;
        const CliRun info = Shell(dir.path(), "TARVELIN_TEST_PASS=" + Passphrase + " " + Quoted(TARVELIN_CLI)
                                                  + " info --passin env:TARVELIN_TEST_PASS " + row.file);
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_NE(ModulusLine(peer.out), "");
        EXPECT_EQ(ModulusLine(info.out), ModulusLine(peer.out));
        // info names every format but the blob, which it always described.
        if (row.format.find("blob") == std::string::npos) {
            EXPECT_TRUE(Contains(info.out, ", " + row.format + "\n")) << info.out;
        }
        if (row.opensslKey) {
            EXPECT_EQ(read->publicBlob, ReadBytes(dir / "msblob-public.key"));
            if (row.isPrivate) {
                EXPECT_EQ(read->privateBlob, ReadBytes(dir / "msblob-private.key"));
            }
        }
    }
}

// PEM and DER: wrong and missing passphrases, and DER of no key.
TEST(KeyFormats, PemOrDerIsRefusedForAWrongPassphraseNobodyToAskOrNoKeyAtAll)
{
    ExpectRefused({
        {"encrypted PKCS#8, wrong passphrase", Fixture("formats/key-pkcs8-encrypted.pem"), "wrong", WrongPassphrase},
        {"encrypted PKCS#8, nobody to ask", Fixture("formats/key-pkcs8-encrypted.pem"), "", NoOneToAsk},
        {"encrypted PKCS#1, wrong passphrase", Fixture("formats/key-pkcs1-encrypted.pem"), "wrong", WrongPassphrase},
        // DER that no decoder takes: the reason of every reader, not the decoders' own.
        {"DER of no key (a PKCS#12 store cut short)",
         KeyBlob{0x30, 0x82, 0x09, 0xcf, 0x02, 0x01, 0x03, 0x30, 0x82, 0x09, 0x85, 0x06, 0x09, 0x2a, 0x86, 0x48, 0x86,
                 0xf7, 0x0d, 0x01, 0x07, 0x01},
         "", NotAnyKey},
    });
}

// PVK: wrong and missing passphrases.
TEST(KeyFormats, AnEncryptedPvkWithAWrongPassphraseOrNobodyToAskIsRefused)
{
    ExpectRefused({
        {"encrypted PVK, wrong passphrase", Fixture("formats/key-encrypted.pvk"), "wrong", WrongPassphrase},
        {"encrypted PVK, nobody to ask", Fixture("formats/key-encrypted.pvk"), "", NoOneToAsk},
    });
}

// PKCS#12: its MAC, the parts it holds and what they cost.
TEST(KeyFormats, APkcs12StoreIsRefusedForItsMacItsKeysOrItsCost)
{
    const std::string macWrong = "the passphrase is wrong (the PKCS#12 store's MAC does not match it)";
    ExpectRefused({
        {"PKCS#12, wrong passphrase", Fixture("formats/store.p12"), "wrong", macWrong},
        {"PKCS#12 of -legacy, wrong passphrase", Fixture("formats/store-legacy.p12"), "wrong", macWrong},
        {"PKCS#12, nobody to ask", Fixture("formats/store.p12"), "", NoOneToAsk},
        {"PKCS#12 without a key", Fixture("formats/store-no-key.p12"), Passphrase,
         "the PKCS#12 store holds no private key"},
        // Each encrypted part costs a derivation of up to 10,000,000 iterations: the
        // parts of a 1 MiB file would hold a core for hours.
        {"PKCS#12 of 5 encrypted parts", StoreWithEncryptedParts(4, 1000), Passphrase,
         "the PKCS#12 store has more than 4 encrypted parts, more than any key store needs"},
    });
}

// JWK: other key types, missing or doubled members, bad numbers, hostile JSON.
TEST(KeyFormats, AJwkOfAnotherTypeOrWithMissingMembersOrHostileJsonIsRefused)
{
    const std::string jwk = Text(FixturePath("formats/key.jwk"));
    // The "p" member of the JWK with one letter changed.
    std::string otherPrime = jwk;
    const auto p = otherPrime.find("\"p\":\"") + 5 + 20;
    otherPrime[p] = otherPrime[p] == 'A' ? 'B' : 'A';
    ExpectRefused({
        {"JWK of kty EC", Fixture("formats/ec.jwk"), "", "it is a JWK of key type EC, not RSA"},
        {"JWK without e", testing_support::Bytes(Replaced(jwk, "\"e\":", "\"x\":")), "",
         "its JWK private key lacks the member \"e\""},
        {"JWK private key without qi", testing_support::Bytes(Replaced(jwk, "\"qi\":", "\"qx\":")), "",
         "its JWK private key lacks the member \"qi\""},
        {"JWK whose p is not a factor of n", testing_support::Bytes(otherPrime), "",
         "it is not a sound RSA key: the private key's primes do not give its modulus"},
        {"JWK with a member twice", testing_support::Bytes(Replaced(jwk, "{", "{\"kty\":\"RSA\",")), "",
         "not a JWK: its member \"kty\" appears twice"},
        {"JWK n not base64url", testing_support::Bytes(Replaced(jwk, "\"n\":\"", "\"n\":\"+/")), "", "its JWK member \"n\" is not base64url"},
        {"JWK nested 100000 deep", testing_support::Bytes("{\"kty\":\"RSA\",\"x\":" + std::string(100000, '[')), "",
         "not a JWK: its JSON is malformed"},
        {"JWK whose d is named with an escape", testing_support::Bytes(Replaced(jwk, "\"d\":", "\"\\u0064\":")), "",
         "not a JWK: its JSON has a member name with an escape, which no JWK needs"},
        // The public JWK's n with its last digit changed so that 3 divides it: OpenSSL's check refuses it.
        {"JWK whose modulus 3 divides", testing_support::Bytes(Replaced(Text(FixturePath("formats/public.jwk")), "gBXw\"", "gBXQ\"")),
         "", "its modulus and public exponent are not those of an RSA key"},
        {"JSON that is not an object", testing_support::Bytes("{\"kty\":\"RSA\"} {"), "", "not a JWK: something follows its JSON object"},
        // Words of the file are shown with their control characters escaped: none reaches the terminal.
        {"JWK whose kty has an escape", testing_support::Bytes("{\"kty\":\"\\u001b[2J\"}"), "",
         "it is a JWK of key type \\x1b[2J, not RSA"},
    });
}

// .NET's XML: what an <RSAKeyValue> never has, and what it must have.
TEST(KeyFormats, AnRsaKeyValueWithWhatNoneHasOrLackingAnElementIsRefused)
{
    const std::string xml = Text(FixturePath("formats/public.xml"));
    ExpectRefused({
        {"XML with a DTD", testing_support::Bytes("<!DOCTYPE r [<!ENTITY a \"aaaa\">]>" + xml), "",
         "its XML has a document type, an entity, a comment or a processing instruction, which an <RSAKeyValue> "
         "never has"},
        {"XML with an entity reference", testing_support::Bytes(Replaced(xml, "AQAB", "&a;")), "",
         "its XML has entity references, which an <RSAKeyValue> never has"},
        {"XML with an element of no RSA key", testing_support::Bytes(Replaced(xml, "<Exponent>", "<Seed>AQAB</Seed><Exponent>")), "",
         "its <RSAKeyValue> has an element <Seed> that is not one of an RSA key"},
        {"XML with an attribute", testing_support::Bytes(Replaced(xml, "<Modulus>", "<Modulus a=\"1\">")), "",
         "its <RSAKeyValue> has an element <Modulus a=\"1\"> that is not one of an RSA key"},
        {"XML without its exponent", testing_support::Bytes(Replaced(xml, "<Exponent>AQAB</Exponent>", "")), "",
         "its <RSAKeyValue> lacks the element <Exponent>"},
        {"XML private key without D", testing_support::Bytes(Replaced(Text(FixturePath("formats/key.xml")), "<D>", "<Q>")), "",
         "its element <Q> appears twice"},
        // Words of the file are shown with their control characters escaped: none reaches the terminal.
        {"XML element whose name has an escape", testing_support::Bytes("<RSAKeyValue><\x1b[2J>AQAB</\x1b[2J></RSAKeyValue>"), "",
         "its <RSAKeyValue> has an element <\\x1b[2J> that is not one of an RSA key"},
    });
}

// OpenSSH's line: other key types, damaged wire data, more than one key.
TEST(KeyFormats, AnOpenSshLineOfAnotherTypeOrDamagedIsRefused)
{
    ExpectRefused({
        {"OpenSSH ed25519 line", Fixture("formats/id_ed25519.pub"), "",
         "it is an OpenSSH ssh-ed25519 public key, not an RSA key"},
        // Words of the file are shown with their control characters escaped: none reaches the terminal.
        {"OpenSSH line whose type has an escape", testing_support::Bytes("ssh-\x1b]0;x\x07 AAAA\n"), "",
         "it is an OpenSSH ssh-\\x1b]0;x\\x07 public key, not an RSA key"},
        {"OpenSSH line whose key names a type with an escape", testing_support::Bytes("ssh-rsa AAAABBtbMkoAAAABAQAAAAEB\n"), "",
         "its OpenSSH public key says it is \\x1b[2J, not ssh-rsa"},
        {"OpenSSH line not base64", testing_support::Bytes("ssh-rsa AAAA$$$$ comment\n"), "", "its OpenSSH public key is not base64"},
        {"OpenSSH line whose key says ssh-dss", testing_support::Bytes("ssh-rsa AAAAB3NzaC1kc3MAAAABAQAAAAEB\n"), "",
         "its OpenSSH public key says it is ssh-dss, not ssh-rsa"},
        {"OpenSSH line with lengths past its end", testing_support::Bytes("ssh-rsa AAAAB3NzaC1yc2H/////\n"), "",
         "its OpenSSH public key is damaged"},
        {"two OpenSSH lines", testing_support::Bytes(Text(FixturePath("formats/id_rsa.pub")) + Text(FixturePath("formats/id_rsa.pub"))),
         "", "it has more than one OpenSSH public key line; import reads one key"},
    });
}

// Blobs OpenSSL reads but ours refuse, .NET's ECMA key, a damaged `sn -p` file.
TEST(KeyFormats, BlobsOursRefuseTheEcmaKeyAndACutStrongNameFileAreRefused)
{
    ExpectRefused({
        // What the fuzzer found: OpenSSL's own blob decoder takes a header ours refuses.
        {"a private blob with algorithm id 0", WithWord(Fixture("pair512/private.key"), 4, 0), "", NotAnyKey},
        {"the ECMA key of .NET", KeyBlob{0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0}, "",
         "it is the ECMA standard public key of .NET, which stands for no RSA key"},
        {"sn -p file whose blob is cut", [] {
             KeyBlob cut = Fixture("formats/key.snk.pub");
             cut.resize(cut.size() - 4);
             cut[8] = static_cast<std::uint8_t>(cut.size() - 12);
             return cut;
         }(),
         "", "it is a strong-name public key file whose key blob is a damaged public key blob (its bit length 2048 "
         "does not match its 272 bytes)"},
    });
}

// Around an <RSAKeyValue>, what FromXmlString and File.ReadAllText take.
TEST(KeyFormats, AnRsaKeyValueIsReadWithWhatFromXmlStringTakesAroundIt)
{
    const std::string xml = Text(FixturePath("formats/public.xml"));
    // White space where FromXmlString takes it: between the elements and in the base64.
    std::string spaced = Replaced(Replaced(xml, "<Exponent>", "\n  <Exponent>\r\n"), "</Modulus>", "\n</Modulus>");
    spaced.insert(spaced.find("<Modulus>") + 20, "\n\t ");
    const base::Result<KeyRead> read = ReadAnyKey(testing_support::Bytes("\n " + spaced + "\n"), Nobody);
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(read->publicBlob, ReadAnyKey(testing_support::Bytes(xml), Nobody)->publicBlob);
    // A UTF-8 BOM, as Windows editors write it and File.ReadAllText skips, and
    // the XML declaration that FromXmlString takes.
    const std::string bom = "\xef\xbb\xbf", declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";
    for (const auto &[name, before] : std::vector<std::pair<std::string, std::string>>{
             {"formats/public.xml", bom}, {"formats/key.xml", bom}, {"formats/key.jwk", bom},
             {"formats/public.xml", declaration}, {"formats/key.xml", bom + declaration}}) {
        const base::Result<KeyRead> plain = ReadAnyKey(Fixture(name), Nobody);
        const base::Result<KeyRead> prefixed = ReadAnyKey(testing_support::Bytes(before + Text(FixturePath(name))), Nobody);
        ASSERT_TRUE(plain && prefixed) << name << ": " << (prefixed ? "" : prefixed.reason());
        EXPECT_EQ(prefixed->publicBlob, plain->publicBlob) << name;
    }
    // Only at the start, and only one.
    for (const std::string &text : {xml + declaration, declaration + declaration + xml})
        EXPECT_FALSE(ReadAnyKey(testing_support::Bytes(text), Nobody)) << text;
}

// As Windows PowerShell 5.1 saves every redirected text, with a byte order
// mark of either order: the key its UTF-8 holds, named as that is.
TEST(KeyFormats, KeysSavedAsUtf16TextReadAsTheirUtf8)
{
    const struct {
        const char *file;
        const char *original;
    } rows[] = {
        {"utf16/key-le.xml", "formats/key.xml"},
        {"utf16/key-be.jwk", "formats/key.jwk"},
        {"utf16/key-pkcs8-le.pem", "formats/key-pkcs8.pem"},
        {"utf16/key-pkcs8-encrypted-be.pem", "formats/key-pkcs8-encrypted.pem"},
        {"utf16/public-le.xml", "formats/public.xml"},
    };
    for (const auto &row : rows) {
        const base::Result<KeyRead> original = ReadAnyKey(Fixture(row.original), Gives(Passphrase));
        const base::Result<KeyRead> read = ReadAnyKey(Fixture(row.file), Gives(Passphrase));
        ASSERT_TRUE(original) << row.original;
        ASSERT_TRUE(read) << row.file << ": " << read.reason();
        EXPECT_EQ(read->format, original->format) << row.file;
        EXPECT_EQ(read->isPrivate, original->isPrivate) << row.file;
        EXPECT_EQ(read->publicBlob, original->publicBlob) << row.file;
        EXPECT_EQ(read->privateBlob, original->privateBlob) << row.file;
    }
    // Characters beyond ASCII, and beyond the 16 bits of one code unit, in a
    // member no key needs: "kid":"é😀" (U+00E9, U+1F600 as a surrogate pair).
    const std::string jwk = Text(FixturePath("formats/key.jwk"));
    KeyBlob named{0xFE, 0xFF};
    const auto unit = [&named](std::uint16_t code) {
        named.push_back(static_cast<std::uint8_t>(code >> 8));
        named.push_back(static_cast<std::uint8_t>(code));
    };
    unit('{');
    for (const char c : std::string("\"kid\":\""))
        unit(static_cast<std::uint8_t>(c));
    for (const std::uint16_t code : {0x00E9, 0xD83D, 0xDE00})
        unit(code);
    for (const char c : "\"," + jwk.substr(1))
        unit(static_cast<std::uint8_t>(c));
    const base::Result<KeyRead> read = ReadAnyKey(named, Nobody);
    ASSERT_TRUE(read) << read.reason();
    EXPECT_EQ(read->privateBlob, ReadAnyKey(Fixture("formats/key.jwk"), Nobody)->privateBlob);
    // The encrypted one asks its passphrase as any other does.
    const base::Result<KeyRead> unasked = ReadAnyKey(Fixture("utf16/key-pkcs8-encrypted-be.pem"), Nobody);
    ASSERT_FALSE(unasked);
    EXPECT_EQ(unasked.reason(), "the key is encrypted and there is no terminal to ask for its passphrase");
    // UTF-16 that is not whole, and binary keys widened to UTF-16, are no keys.
    const KeyBlob whole = named;
    unit(0xD800);
    for (const KeyBlob &bytes : {KeyBlob(whole.begin(), whole.end() - 1), named, KeyBlob{0xFF, 0xFE}})
        EXPECT_EQ(ReadAnyKey(bytes, Nobody).reason(), NotAnyKey) << bytes.size();
}

// What import asks before it reads: whether a file may need a passphrase,
// from its structure alone; and a passphrase at hand (--passin) is tried
// first, once, where a PKCS#12 store may need none.
TEST(KeyFormats, APassphraseIsAskedOnlyOfWhatIsEncryptedAndTriedFirstWhenGiven)
{
    const struct {
        const char *file;
        bool mayAsk;
    } rows[] = {
        {"formats/key-pkcs8-encrypted.pem", true}, {"formats/key-pkcs8-encrypted.der", true},
        {"formats/key-pkcs1-encrypted.pem", true}, {"formats/key-encrypted.pvk", true},
        {"formats/store.p12", true},               {"formats/store-no-key.p12", true},
        {"utf16/key-pkcs8-encrypted-be.pem", true}, {"formats/key-pkcs8.pem", false},
        {"formats/key-pkcs8.der", false},          {"formats/key-pkcs1.pem", false},
        {"formats/key-plain.pvk", false},          {"formats/key.jwk", false},
        {"formats/msblob-private.key", false},     {"utf16/key-pkcs8-le.pem", false},
        {"formats/public-spki.pem", false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MayAskPassphrase(Fixture(row.file)), row.mayAsk) << row.file;

    int asked = 0;
    const auto counted = [&asked](const std::string &text) -> PassphraseSource {
        return [&asked, text] {
            ++asked;
            return std::optional<SecretString>(SecretString(text.begin(), text.end()));
        };
    };
    const base::Result<KeyRead> right = ReadAnyKey(Fixture("formats/store.p12"), counted(Passphrase), true);
    ASSERT_TRUE(right) << right.reason();
    EXPECT_EQ(right->privateBlob, ReadAnyKey(Fixture("formats/key-pkcs8.pem"), Nobody)->privateBlob);
    EXPECT_EQ(asked, 1);
    const base::Result<KeyRead> wrong = ReadAnyKey(Fixture("formats/store.p12"), counted("wrong"), true);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.reason(), "the passphrase is wrong (the PKCS#12 store's MAC does not match it)");
    // A store of no passphrase opens whatever passphrase is given.
    const BioHolder pem(BIO_new_file(FixturePath("pair512/private.pem").c_str(), "r"));
    const PkeyHolder key(pem ? PEM_read_bio_PrivateKey(pem.get(), nullptr, nullptr, nullptr) : nullptr);
    ASSERT_TRUE(key);
    const Pkcs12Holder open(PKCS12_create_ex("", nullptr, key.get(), nullptr, nullptr, -1, -1, 0, 0, 0, nullptr,
                                             nullptr));
    ASSERT_TRUE(open);
    unsigned char *der = nullptr;
    const int length = i2d_PKCS12(open.get(), &der);
    const OpenSslBytes owned(der);
    ASSERT_GT(length, 0);
    const base::Result<KeyRead> unprotected = ReadAnyKey(KeyBlob(der, der + length), counted("anything"), true);
    ASSERT_TRUE(unprotected) << unprotected.reason();
    EXPECT_EQ(unprotected->privateBlob, Fixture("pair512/private.key"));
}

// Every fixture cut anywhere is refused with a reason or still reads as the
// same key (a line end cut off); never anything else, never a crash.
TEST(KeyFormats, TruncatedFilesGiveTheirKeyOrAReason)
{
    std::vector<std::filesystem::path> files;
    for (const char *dir : {"formats", "utf16"})
        for (const auto &entry : std::filesystem::directory_iterator(FixturePath(dir)))
            files.push_back(entry.path());
    for (const std::filesystem::path &file : files) {
        const KeyBlob whole = ReadBytes(file);
        const base::Result<KeyRead> full = ReadAnyKey(whole, Gives(Passphrase));
        for (std::size_t size = 0; size < whole.size(); size += std::max<std::size_t>(1, whole.size() / 97)) {
            const KeyBlob cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
            const base::Result<KeyRead> read = ReadAnyKey(cut, Gives(Passphrase));
            if (read) {
                ASSERT_TRUE(full) << file.filename() << " cut to " << size;
                EXPECT_EQ(read->publicBlob, full->publicBlob) << file.filename() << " cut to " << size;
            } else {
                EXPECT_FALSE(read.reason().empty());
            }
        }
    }
}

// A file over the 1 MiB cap is refused before any reader sees it, whatever
// its format claims, by import and by each command that takes a key file.
TEST(KeyFormats, AFileOverOneMebibyteIsRefusedUnread)
{
    const TempDir dir;
    // A JWK whose padding member runs past the cap.
    const std::string big = "{\"kty\":\"RSA\",\"pad\":\"" + std::string(1 << 20, 'A') + "\"}";
    WriteBytes(dir / "big.jwk", testing_support::Bytes(big));
    MakeOwnerOnly(dir / "big.jwk");
    WriteBytes(dir / "data", testing_support::Bytes("data\n"));
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"import", "big.jwk"}, "tarvelin-cli: cannot import big.jwk: over 1 MiB, too large to be a key\n"},
        {{"sign", "--private", "big.jwk", "data"},
         "tarvelin-cli: cannot read the key file big.jwk: too large to be a key file\n"},
        {{"encrypt", "--public", "big.jwk", "data"},
         "tarvelin-cli: cannot read the key file big.jwk: too large to be a key file\n"},
    };
    for (const auto &c : cases) {
        const CliRun run = Cli(dir.path(), c.args);
        EXPECT_EQ(run.status, 1) << c.args[0];
        EXPECT_EQ(run.err, c.err) << c.args[0];
        EXPECT_EQ(run.out, "") << c.args[0];
    }
    EXPECT_EQ(EntriesOf(dir.path()), (std::vector<std::string>{"big.jwk", "data"}));
}
