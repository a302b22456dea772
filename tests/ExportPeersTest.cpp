// Each format export writes, read by a program that is not ours: openssl,
// ssh-keygen, PuTTYgen, Node's crypto and Mono. What the peer makes of the
// file is compared with what openssl makes of the key blobs themselves.
#include "CliRun.h"

#include <gtest/gtest.h>

#include <regex>

using namespace testing_support;

namespace {

// A 1024-bit pair whose DQ has a leading zero byte, so that .NET's fixed
// lengths are put to the test.
const char *const Keys = "pair1024/";

// Reads a JWK with Node's crypto and writes it as PEM (SPKI or PKCS#1); fails
// when its kid is not the RFC 7638 thumbprint or a member is not the one Node
// writes (base64url, no padding, no leading zeros).
constexpr const char *JwkScript = R"(
const crypto = require('crypto');
const fs = require('fs');
const jwk = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const isPrivate = 'd' in jwk;
const key = isPrivate ? crypto.createPrivateKey({key: jwk, format: 'jwk'})
                      : crypto.createPublicKey({key: jwk, format: 'jwk'});
const own = key.export({format: 'jwk'});
const thumbprint = crypto.createHash('sha256')
    .update(JSON.stringify({e: own.e, kty: own.kty, n: own.n})).digest('base64url');
const problems = [];
if (jwk.kid !== thumbprint)
  problems.push(`kid ${jwk.kid} is not the thumbprint ${thumbprint}`);
for (const name of Object.keys(own))
  if (own[name] !== jwk[name])
    problems.push(`${name} is ${jwk[name]}, Node writes ${own[name]}`);
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
process.stdout.write(key.export(isPrivate ? {type: 'pkcs1', format: 'pem'} : {type: 'spki', format: 'pem'}));
)";

// Reads .NET's XML with Mono and writes it back: it must be the same text.
// Prints the modulus as openssl does, and signs `data` with a private key.
constexpr const char *XmlProgram = R"(
using System;
using System.IO;
using System.Security.Cryptography;

class Xml {
    static int Main(string[] args) {
        string ours = File.ReadAllText(args[0]);
        bool isPrivate = args[1] == "private";
        if (!ours.EndsWith("\n")) {
            Console.Error.WriteLine("the file does not end in a newline");
            return 1;
        }
        ours = ours.Substring(0, ours.Length - 1);
        var rsa = new RSACryptoServiceProvider();
        rsa.FromXmlString(ours);
        string theirs = rsa.ToXmlString(isPrivate);
        if (theirs != ours) {
            Console.Error.WriteLine("Mono writes it as " + theirs);
            return 1;
        }
        Console.WriteLine("Modulus=" + BitConverter.ToString(rsa.ExportParameters(false).Modulus).Replace("-", ""));
        if (isPrivate)
            File.WriteAllBytes("signature", rsa.SignData(File.ReadAllBytes("data"), "SHA256"));
        return 0;
    }
}
)";

struct Peer {
    const char *name;
    std::vector<std::string> exportArgs; // written to "key"
    const char *tool;
    const char *package;
    std::string peer;      // the peer reading "key"
    std::string reference; // what openssl (and the tools) make of public.key and private.key
};

// openssl's account of the blobs, and ssh-keygen's line of openssl's SPKI.
const std::string PublicText = "openssl rsa -pubin -inform MSBLOB -in public.key -text -noout";
const std::string PrivateText = "openssl rsa -inform MSBLOB -in private.key -text -noout";
const std::string SshLine = "openssl rsa -pubin -inform MSBLOB -in public.key 2>/dev/null"
                            " | ssh-keygen -i -m PKCS8 -f /dev/stdin";
const std::string Mono = "mcs -nologo -out:xml.exe Xml.cs >&2 && mono xml.exe key ";

const Peer Peers[] = {
    {"Pkcs1PublicAsOpensslWritesIt", {"--format", "pkcs1"}, "openssl", "openssl",
     "openssl rsa -RSAPublicKey_in -in key -text -noout && cat key",
     PublicText + " && openssl rsa -pubin -inform MSBLOB -in public.key -RSAPublicKey_out"},
    {"Pkcs1PrivateAsOpensslWritesIt", {"--key", "private", "--format", "pkcs1"}, "openssl", "openssl",
     "openssl rsa -in key -text -noout && cat key",
     PrivateText + " && openssl rsa -inform MSBLOB -in private.key -traditional"},
    {"Pkcs1DerPublicAsOpensslWritesIt", {"--format", "pkcs1-der"}, "openssl", "openssl",
     "openssl rsa -RSAPublicKey_in -inform DER -in key -text -noout && od -An -tx1 key",
     PublicText + " && openssl rsa -pubin -inform MSBLOB -in public.key -RSAPublicKey_out -outform DER | od -An -tx1"},
    {"Pkcs1DerPrivateAsOpensslWritesIt", {"--key", "private", "--format", "pkcs1-der"}, "openssl", "openssl",
     "openssl rsa -inform DER -in key -text -noout && od -An -tx1 key",
     PrivateText + " && openssl rsa -inform MSBLOB -in private.key -traditional -outform DER | od -An -tx1"},
    {"EncryptedPemOpensWithThePassphrase", {"--key", "private", "--passout", "file:pass.txt"}, "openssl", "openssl",
     "openssl rsa -in key -passin file:pass.txt -text -noout", PrivateText},
    {"EncryptedDerOpensWithThePassphrase", {"--key", "private", "--format", "der", "--passout", "file:pass.txt"},
     "openssl", "openssl",
     "openssl pkcs8 -inform DER -in key -passin file:pass.txt | openssl rsa -text -noout", PrivateText},
    {"PlainPvk", {"--key", "private", "--format", "pvk"}, "openssl", "openssl",
     "openssl rsa -inform PVK -in key -text -noout", PrivateText},
    {"EncryptedPvkOpensWithTheLegacyProvider", {"--key", "private", "--format", "pvk", "--passout", "file:pass.txt"},
     "openssl", "openssl",
     "openssl rsa -inform PVK -provider legacy -provider default -passin file:pass.txt -in key -text -noout",
     PrivateText},
    {"OpenSshLineWithItsComment", {"--format", "openssh", "--comment", "licence-server"}, "ssh-keygen",
     "openssh-client", "ssh-keygen -l -f key && cat key",
     SshLine + " | sed 's/$/ licence-server/' >ref.pub && ssh-keygen -l -f ref.pub && cat ref.pub"},
    {"OpenSshFingerprintIsInfos", {"--format", "openssh"}, "ssh-keygen", "openssh-client",
     "ssh-keygen -l -f key | cut -d' ' -f2",
     Quoted(TARVELIN_CLI) + " info public.key private.key | sed -n 's/^  OpenSSH //p' | uniq"},
    {"PuttygenFingerprintOfPkcs1", {"--key", "private", "--format", "pkcs1"}, "puttygen", "putty-tools",
     "puttygen key -l | cut -d' ' -f3", SshLine + " >ref.pub && ssh-keygen -l -f ref.pub | cut -d' ' -f2"},
    {"PuttygenOpenSshLineOfPkcs1", {"--key", "private", "--format", "pkcs1"}, "puttygen", "putty-tools",
     "puttygen key -O public-openssh -o /dev/stdout | cut -d' ' -f1,2", SshLine + " | cut -d' ' -f1,2"},
    {"JwkPublicInNode", {"--format", "jwk"}, "node", "nodejs", "node jwk.js key",
     "openssl rsa -pubin -inform MSBLOB -in public.key -pubout 2>/dev/null"},
    {"JwkPrivateInNode", {"--key", "private", "--format", "jwk"}, "node", "nodejs", "node jwk.js key",
     "openssl rsa -inform MSBLOB -in private.key -traditional 2>/dev/null"},
    {"XmlPublicInMono", {"--format", "xml"}, "mono", "mono-runtime", Mono + "public",
     "openssl rsa -pubin -inform MSBLOB -in public.key -modulus -noout"},
    // The private key signs, and openssl checks the signature with the public blob.
    {"XmlPrivateInMono", {"--key", "private", "--format", "xml"}, "mono", "mono-runtime",
     Mono + "private && openssl rsa -pubin -inform MSBLOB -in public.key -pubout -out public.pem 2>/dev/null"
            " && openssl dgst -sha256 -verify public.pem -signature signature data",
     "openssl rsa -pubin -inform MSBLOB -in public.key -modulus -noout && echo Verified OK"},
};

class ExportPeer : public testing::TestWithParam<Peer> {};

TEST_P(ExportPeer, ReadsTheKeyOpensslReadsInTheBlobs)
{
    const Peer &row = GetParam();
    REQUIRE_COMMAND(row.tool, row.package);
    if (std::string(row.tool) == "mono")
        REQUIRE_COMMAND("mcs", "mono-mcs");
    const TempDir dir;
    for (const char *name : {"public.key", "private.key"})
        std::filesystem::copy_file(FixturePath(Keys + std::string(name)), dir / name);
    MakeOwnerOnly(dir / "private.key");
    WriteBytes(dir / "pass.txt", Bytes("correct horse\n"));
    WriteBytes(dir / "data", Bytes("licence: ACME Corp, 10 seats\n"));
    WriteBytes(dir / "jwk.js", Bytes(JwkScript));
    WriteBytes(dir / "Xml.cs", Bytes(XmlProgram));
    std::vector<std::string> args{"export", "-o", "key"};
    args.insert(args.end(), row.exportArgs.begin(), row.exportArgs.end());
    const CliRun exported = Cli(dir.path(), args);
    ASSERT_EQ(exported.status, 0) << exported.err;

    const CliRun reference = Shell(dir.path(), row.reference);
    ASSERT_EQ(reference.status, 0) << reference.err;
    ASSERT_NE(reference.out, "");
    const CliRun peer = Shell(dir.path(), row.peer);
    EXPECT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(peer.out, reference.out) << peer.err;
}

INSTANTIATE_TEST_SUITE_P(Formats, ExportPeer, testing::ValuesIn(Peers),
                         [](const testing::TestParamInfo<Peer> &info) { return std::string(info.param.name); });

// The encryption is what it says: PBES2 with PBKDF2-HMAC-SHA256 at 600,000
// iterations and a 16-byte salt, and AES-256-CBC, as openssl parses it; a
// wrong passphrase opens nothing. Each passphrase source gives the same.
TEST(ExportEncrypted, Pkcs8ParametersAndEachPassphraseSource)
{
    const TempDir dir;
    for (const char *name : {"public.key", "private.key"})
        std::filesystem::copy_file(FixturePath(Keys + std::string(name)), dir / name);
    MakeOwnerOnly(dir / "private.key");
    WriteBytes(dir / "pass.txt", Bytes("correct horse\nnot this line\n"));
    const std::string cli = Quoted(TARVELIN_CLI) + " export --key private -o ";
    struct Source {
        const char *name;
        std::string command;
    };
    const Source sources[] = {
        {"file", cli + "file.p8 --passout file:pass.txt"},
        {"env", "TARVELIN_TEST_PASS='correct horse' " + cli + "env.p8 --passout env:TARVELIN_TEST_PASS"},
        {"fd", cli + "fd.p8 --passout fd:3 3<pass.txt"},
        {"stdin", cli + "stdin.p8 --format der --passout fd:0 <pass.txt"},
    };
    const CliRun reference = Shell(dir.path(), "openssl rsa -inform MSBLOB -in private.key -text -noout");
    ASSERT_EQ(reference.status, 0);
    for (const Source &source : sources) {
        SCOPED_TRACE(source.name);
        const std::string file = std::string(source.name) + ".p8";
        const std::string inform = std::string(source.name) == "stdin" ? " -inform DER" : "";
        const CliRun run = Shell(dir.path(), source.command);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(FileMode(dir / file), 0600u);
        const CliRun opened = Shell(dir.path(), "openssl pkcs8" + inform + " -in " + file
                                                    + " -passin 'pass:correct horse' | openssl rsa -text -noout");
        EXPECT_EQ(opened.status, 0) << opened.err;
        EXPECT_EQ(opened.out, reference.out);
        EXPECT_NE(Shell(dir.path(), "openssl pkcs8" + inform + " -in " + file + " -passin pass:correct -out /dev/null")
                      .status,
                  0);
        const CliRun parsed = Shell(dir.path(), "openssl asn1parse" + inform + " -in " + file);
        ASSERT_EQ(parsed.status, 0) << parsed.err;
        // The lines of AlgorithmIdentifier, in their order: the scheme, the
        // derivation with its 16-byte salt, 600000 iterations and PRF, the cipher and its 16-byte IV.
        const std::regex parameters(":PBES2\\s[\\s\\S]*?:PBKDF2\\s[\\s\\S]*?l=  16 prim: OCTET STRING[\\s\\S]*?"
                                    "prim: INTEGER +:0927C0\\s[\\s\\S]*?:hmacWithSHA256\\s[\\s\\S]*?:aes-256-cbc\\s"
                                    "[\\s\\S]*?l=  16 prim: OCTET STRING");
        EXPECT_TRUE(std::regex_search(parsed.out, parameters)) << parsed.out;
    }
}

} // namespace
