// What the one reader makes of a file's bytes: a key blob only by its whole
// header, and the private key files of other tools by their structure.
#include "KeyContent.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace keys;
using namespace testing_support;

namespace {

KeyBlob Cut(const KeyBlob &bytes, std::size_t size) { return KeyBlob(bytes.begin(), bytes.begin() + size); }

KeyBlob Appended(KeyBlob bytes, std::uint8_t extra)
{
    bytes.push_back(extra);
    return bytes;
}

KeyBlob Joined(KeyBlob first, const KeyBlob &second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

KeyBlob WithByte(KeyBlob bytes, std::size_t at, std::uint8_t value)
{
    bytes.at(at) = value;
    return bytes;
}

// `text` as UTF-16 after its byte order mark, little- or big-endian; each
// byte of it one code unit, as the tests need no more.
KeyBlob Utf16(const KeyBlob &text, bool little)
{
    KeyBlob bytes = little ? KeyBlob{0xFF, 0xFE} : KeyBlob{0xFE, 0xFF};
    for (const std::uint8_t byte : text) {
        bytes.push_back(little ? byte : 0);
        bytes.push_back(little ? 0 : byte);
    }
    return bytes;
}

// A fixed stand-in for a signature or ciphertext: the same bytes every run.
KeyBlob Noise(std::uint8_t first, std::size_t size)
{
    KeyBlob bytes(size);
    std::uint32_t state = 2463534242u;
    for (auto &byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    bytes[0] = first;
    return bytes;
}

// A file's bytes, what the guard calls them, and whether it keeps them.
struct Judged {
    const char *name;
    KeyBlob bytes;
    std::string described;
    bool holdsPrivateKey;
};

void ExpectJudged(const std::vector<Judged> &cases)
{
    for (const auto &c : cases) {
        const KeyContent content = ReadKeyContent(c.bytes);
        EXPECT_EQ(DescribeContent(content), c.described) << c.name;
        EXPECT_EQ(HoldsPrivateKey(content.kind), c.holdsPrivateKey) << c.name;
        // Every command uses the key the reader hands out: only a sound blob has one.
        EXPECT_EQ(content.key != nullptr, content.kind == KeyKind::PublicKey || content.kind == KeyKind::PrivateKey)
            << c.name;
    }
}

// Key blobs, the .snk and the file of `sn -p`: a blob only by its whole header,
// sound or damaged; what sign and encrypt write is never one.
TEST(KeyContent, AKeyBlobIsKnownByItsWholeHeader)
{
    const KeyBlob publicBlob = Fixture("pair512/public.key");
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    ExpectJudged({
        {"sound public blob", publicBlob, "a 512-bit public key blob", false},
        {"sound private blob", privateBlob, "a 512-bit private key blob", true},
        // What sign and encrypt write, least significant byte first.
        {"64 bytes starting 0x06", Noise(0x06, 64), "64 bytes that are not a key", false},
        {"64 bytes starting 0x07", Noise(0x07, 64), "64 bytes that are not a key", false},
        {"0x07 0x02 0 0 then noise", WithByte(WithByte(WithByte(Noise(0x07, 128), 1, 2), 2, 0), 3, 0),
         "128 bytes that are not a key", false},
        {"private header, cut body", Cut(privateBlob, 100),
         "a damaged private key blob (its bit length 512 does not match its 100 bytes)", true},
        {"private header alone", Cut(privateBlob, 20),
         "a damaged private key blob (its bit length 512 does not match its 20 bytes)", true},
        {"private header cut short", Cut(privateBlob, 19), "19 bytes that are not a key", false},
        {"public header, private magic", WithByte(publicBlob, 8 + 3, '2'),
         "a damaged public key blob (its RSA magic is wrong)", false},
        {"bit length 520 in a private blob", WithByte(privateBlob, 12, 0x08),
         "a damaged private key blob (its bit length 520 is not one a key blob holds)", true},
        {"bit length over 16384", WithByte(privateBlob, 14, 0x01), "308 bytes that are not a key", false},
        {"algorithm id of no RSA key", WithByte(privateBlob, 5, 0x66), "308 bytes that are not a key", false},
        {"CryptoAPI DSS private blob", Fixture("other-formats/dsa-private.blob"),
         "a damaged private key blob (it holds a DSS key, not an RSA key)", true},
        {"CryptoAPI DSS public blob", Fixture("other-formats/dsa-public.blob"),
         "a damaged public key blob (it holds a DSS key, not an RSA key)", false},
        // A version 3 DSS header (DSSPUBKEY_VER3 and its private form) is one of CryptoAPI's too.
        {"version 3 DSS private blob header", KeyBlob{0x07, 0x03, 0x00, 0x00, 0x00, 0x22, 0x00, 0x00, 'D', 'S', 'S', '2',
                                                      0x00, 0x04, 0x00, 0x00, 0x47, 0xb6, 0x41, 0x28, 0x09, 0xa3, 0x37, 0xc5, 0x54},
         "a damaged private key blob (it holds a DSS key, not an RSA key)", true},
        // What the fuzzer found: the start of a Diffie-Hellman header, cut short.
        {"13 bytes of a Diffie-Hellman blob header", KeyBlob{0x06, 0x02, 0x00, 0x00, 0x01, 0xaa, 0x00, 0x00, 'D', 'S', 'S', '1', 0xf3},
         "13 bytes that are not a key", false},
        {"384-bit private blob header", WithByte(WithByte(privateBlob, 12, 0x80), 13, 0x01),
         "a damaged private key blob (its bit length 384 is below the smallest RSA key used here, 512 bits)", true},
        {"no bytes", KeyBlob{}, "nothing", false},
        {"one byte", KeyBlob{0x07}, "1 byte that is not a key", false},
        // A whole public header over a body no command may use.
        {"public exponent 0", WithWord(publicBlob, 16, 0), "a damaged public key blob (the public exponent is 0)", false},
        {"public exponent 1", WithWord(publicBlob, 16, 1), "a damaged public key blob (the public exponent is 1)", false},
        {"public exponent 2", WithWord(publicBlob, 16, 2), "a damaged public key blob (the public exponent is 2)", false},
        {"public exponent 4", WithWord(publicBlob, 16, 4), "a damaged public key blob (the public exponent is 4)", false},
        {"public header, private magic word", WithWord(publicBlob, 8, 0x32415352),
         "a damaged public key blob (its RSA magic is wrong)", false},
        {"public header, no RSA magic", WithWord(publicBlob, 8, 0x31415353), "84 bytes that are not a key", false},
        {"public blob cut", Cut(publicBlob, 50),
         "a damaged public key blob (its bit length 512 does not match its 50 bytes)", false},
        {"even modulus", WithByte(publicBlob, 20, static_cast<std::uint8_t>(publicBlob.at(20) & 0xfe)),
         "a damaged public key blob (the modulus is even)", false},
        {"modulus shorter than its bit length", WithByte(publicBlob, 83, static_cast<std::uint8_t>(publicBlob.at(83) & 0x7f)),
         "a damaged public key blob (the modulus is shorter than its bit length 512)", false},
        {".snk", Fixture("formats/key.snk"), "a 2048-bit private key blob", true},
        {"sn -p public key file", Fixture("formats/key.snk.pub"), "288 bytes that are not a key", false},
        // The private blob of 512 bits: header 20, modulus 64, then prime1,
        // prime2, exponent1, exponent2, coefficient (32 each), privateExponent 64.
        {"a prime and d changed", Flipped(privateBlob, {84 + 3, 244 + 5}),
         "a damaged private key blob (the private key's primes do not give its modulus)", true},
        {"a CRT value and d changed", Flipped(privateBlob, {148 + 3, 244 + 5}),
         "a damaged private key blob (the private key's parts do not belong together)", true},
        {"public exponent 1 in a private blob", WithWord(privateBlob, 16, 1),
         "a damaged private key blob (the public exponent is 1)", true},
    });
}

// PEM by its labels, DER by its structure.
TEST(KeyContent, PemAndDerKeysAreKnownByTheirLabelsAndStructure)
{
    ExpectJudged({
        {"PKCS#8 PEM private key", Fixture("pair512/private.pem"), "a PEM private key", true},
        {"PKCS#1 PEM private key", Fixture("pair512/private-pkcs1.pem"), "a PEM private key", true},
        {"PEM private key after a certificate",
         Joined(Bytes("-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n"), Fixture("pair512/private.pem")),
         "a PEM private key", true},
        {"PEM public key", Fixture("pair512/public.pem"), "a PEM public key", false},
        {"encrypted PKCS#8 PEM", Fixture("formats/key-pkcs8-encrypted.pem"), "a PEM private key", true},
        {"encrypted PKCS#8 DER", Fixture("formats/key-pkcs8-encrypted.der"), "a DER private key", true},
        {"PKCS#1 DER", Fixture("formats/key-pkcs1.der"), "a DER private key", true},
    });
}

// PVK by its header and its lengths, which fill the file exactly.
TEST(KeyContent, APvkFileIsKnownByItsHeaderAndLengths)
{
    ExpectJudged({
        {"PVK", Fixture("other-formats/plain.pvk"), "a PVK private key", true},
        {"encrypted PVK", Fixture("other-formats/encrypted.pvk"), "a PVK private key", true},
        {"PVK one byte longer than it says", Appended(Fixture("other-formats/plain.pvk"), 0),
         "333 bytes that are not a key", false},
        {"encrypted PVK made by openssl", Fixture("formats/key-encrypted.pvk"), "a PVK private key", true},
    });
}

// A PKCS#12 store is kept whatever it holds.
TEST(KeyContent, APkcs12StoreIsKnownByItsStructure)
{
    ExpectJudged({
        {"PKCS#12 store", Fixture("formats/store.p12"), "a PKCS#12 key store", true},
        {"PKCS#12 store of openssl -legacy", Fixture("formats/store-legacy.p12"), "a PKCS#12 key store", true},
        // A store with only a certificate is still kept: it may hold a key in a part not yet opened.
        {"PKCS#12 store without a key", Fixture("formats/store-no-key.p12"), "a PKCS#12 key store", true},
    });
}

// A JWK is kept when it has a private member, of any key type.
TEST(KeyContent, AJwkIsKnownByItsPrivateMembers)
{
    ExpectJudged({
        {"JWK private key", Fixture("formats/key.jwk"), "a JWK private key", true},
        {"JWK EC private key", Fixture("formats/ec.jwk"), "a JWK private key", true},
        {"JWK private key, spaced", Bytes(" \n{ \"kty\" : \"oct\", \"k\"\t: \"c2VjcmV0\" }"), "a JWK private key", true},
        // As Windows editors save it.
        {"JWK private key after a UTF-8 BOM", Joined(KeyBlob{0xef, 0xbb, 0xbf}, Fixture("formats/key.jwk")),
         "a JWK private key", true},
        {"JWK public key", Fixture("formats/public.jwk"), "374 bytes that are not a key", false},
        {"JSON that names d only as a value", Bytes("{\"kty\":\"RSA\",\"use\":\"d\"}"), "23 bytes that are not a key", false},
    });
}

// An <RSAKeyValue> is kept when it has its private elements.
TEST(KeyContent, AnXmlKeyIsKnownByItsPrivateElements)
{
    ExpectJudged({
        {"XML private key", Fixture("formats/key.xml"), "an XML private key", true},
        {"XML public key", Fixture("formats/public.xml"), "415 bytes that are not a key", false},
    });
}

// The private key files of the other tools, which no command reads but every
// command keeps.
TEST(KeyContent, OtherToolsPrivateKeysAreKnownByTheirStructure)
{
    ExpectJudged({
        {"PuTTY key", Fixture("other-formats/plain.ppk"), "a PuTTY private key", true},
        {"encrypted PuTTY key", Fixture("other-formats/encrypted.ppk"), "a PuTTY private key", true},
        {"armoured OpenPGP secret key", Fixture("other-formats/secret.asc"), "an OpenPGP secret key", true},
        {"binary OpenPGP secret key", Fixture("other-formats/secret.gpg"), "an OpenPGP secret key", true},
        {"binary OpenPGP secret key and a stray byte", Appended(Fixture("other-formats/secret.gpg"), 0x94),
         "277 bytes that are not a key", false},
        {"binary OpenPGP public key", Fixture("other-formats/public.gpg"), "239 bytes that are not a key", false},
        {"first packet header of a secret key, then noise", WithByte(Noise(0x94, 64), 1, 62),
         "64 bytes that are not a key", false},
        // One packet that fills the file and reads like a version 4 EdDSA secret key: nothing follows it.
        {"a lone secret key packet", WithByte(WithByte(WithByte(Noise(0x94, 64), 1, 62), 2, 4), 7, 22),
         "64 bytes that are not a key", false},
        {"SSH.com private key", Fixture("other-formats/sshcom.key"), "an SSH.com private key", true},
        {"gpg-agent's stored key", Fixture("other-formats/gpg-agent.key"), "a GnuPG agent private key", true},
        {"OpenSSH private key", Fixture("openssh-ed25519"), "an OpenSSH private key", true},
        {"OpenSSH public key line", Fixture("formats/id_rsa.pub"), "381 bytes that are not a key", false},
    });
}

// Text saved as UTF-16 is judged as its UTF-8.
TEST(KeyContent, Utf16TextIsJudgedAsItsUtf8)
{
    const KeyBlob privateBlob = Fixture("pair512/private.key");
    ExpectJudged({
        // As Windows PowerShell 5.1 saves redirected text: judged as its UTF-8.
        {"XML private key as UTF-16 LE", Fixture("utf16/key-le.xml"), "an XML private key", true},
        {"JWK private key as UTF-16 BE", Fixture("utf16/key-be.jwk"), "a JWK private key", true},
        {"PKCS#8 PEM as UTF-16 LE", Fixture("utf16/key-pkcs8-le.pem"), "a PEM private key", true},
        {"encrypted PKCS#8 PEM as UTF-16 BE", Fixture("utf16/key-pkcs8-encrypted-be.pem"), "a PEM private key", true},
        {"XML public key as UTF-16 LE", Fixture("utf16/public-le.xml"), "832 bytes that are not a key", false},
        {"OpenSSH private key as UTF-16 LE", Utf16(Fixture("openssh-ed25519"), true), "an OpenSSH private key", true},
        {"PuTTY key as UTF-16 BE", Utf16(Fixture("other-formats/plain.ppk"), false), "a PuTTY private key", true},
        {"PEM public key as UTF-16 BE", Utf16(Fixture("pair512/public.pem"), false), "a PEM public key", false},
        // UTF-16 that is not whole: a stray byte, a high surrogate alone.
        {"UTF-16 JWK and a stray byte", Appended(Fixture("utf16/key-be.jwk"), '}'), "3235 bytes that are not a key",
         false},
        {"UTF-16 JWK after a lone surrogate",
         Joined(KeyBlob{0xFF, 0xFE, 0x00, 0xD8}, Utf16(Fixture("formats/key.jwk"), true)),
         "3238 bytes that are not a key", false},
        // No tool writes binary keys as UTF-16; the mark itself is no key.
        {"private blob widened to UTF-16", Utf16(privateBlob, true), "618 bytes that are not a key", false},
        {"a byte order mark alone", KeyBlob{0xFE, 0xFF}, "2 bytes that are not a key", false},
    });
}


// The UTF-8 a UTF-16 text stands for: either byte order, one to four bytes a
// character, surrogate pairs joined; nothing for UTF-16 that is not whole.
TEST(KeyContent, Utf16TextIsReadAsTheUtf8ItStandsFor)
{
    const struct {
        const char *name;
        KeyBlob bytes;
        std::optional<std::string> utf8;
    } cases[] = {
        {"little-endian", {0xFF, 0xFE, 'k', 0, 'e', 0, 'y', 0}, "key"},
        {"big-endian", {0xFE, 0xFF, 0, 'k', 0, 'e', 0, 'y'}, "key"},
        {"the mark alone", {0xFF, 0xFE}, ""},
        {"a NUL stays", {0xFE, 0xFF, 0, 0, 0, 'a'}, std::string("\0a", 2)},
        {"two bytes of UTF-8", {0xFF, 0xFE, 0xE9, 0x00}, "\xc3\xa9"},
        {"three bytes of UTF-8", {0xFE, 0xFF, 0x20, 0xAC, 0xFF, 0xFF}, "\xe2\x82\xac\xef\xbf\xbf"},
        {"a surrogate pair", {0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}, "\xf0\x9f\x98\x80"},
        {"the highest pair", {0xFF, 0xFE, 0xFF, 0xDB, 0xFF, 0xDF}, "\xf4\x8f\xbf\xbf"},
        {"a high surrogate last", {0xFE, 0xFF, 0, 'a', 0xD8, 0x3D}, std::nullopt},
        {"a high surrogate before a letter", {0xFE, 0xFF, 0xD8, 0x3D, 0, 'a'}, std::nullopt},
        {"a low surrogate alone", {0xFF, 0xFE, 0x00, 0xDE}, std::nullopt},
        {"an odd byte", {0xFF, 0xFE, 'k', 0, 'e'}, std::nullopt},
        {"no mark", {'k', 0, 'e', 0}, std::nullopt},
        {"UTF-8's mark", {0xEF, 0xBB, 0xBF, 'k'}, std::nullopt},
        {"one byte", {0xFF}, std::nullopt},
    };
    for (const auto &c : cases) {
        const std::optional<SecretBytes> utf8 = Utf8OfUtf16Text(c.bytes);
        ASSERT_EQ(utf8.has_value(), c.utf8.has_value()) << c.name;
        if (utf8) {
            EXPECT_EQ(std::string(utf8->begin(), utf8->end()), *c.utf8) << c.name;
        }
    }
}

} // namespace
