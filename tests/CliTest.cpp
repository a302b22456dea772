#include "CliRun.h"
#include "Crypt_RSA.h"
#include "KeyNotations.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>

using namespace keys;
using namespace testing_support;

namespace {

// The rest of the command line's behaviour is in the scenarios of tests/cli/.

// What `ssh-keygen -l` prints for a public key file, from openssl's modulus
// and RFC 4253's blob built by Python (ssh-keygen itself refuses 512 bits).
std::string OpenSshFingerprint(const std::filesystem::path &dir, const std::string &publicFile)
{
    const CliRun run = Shell(dir, "openssl rsa -pubin -inform MSBLOB -in " + publicFile + " -modulus -noout | python3 -c '"
                                  "import base64, hashlib, struct, sys\n"
                                  "def mpint(b): b = b\"\\0\" + b if b[0] & 0x80 else b; return struct.pack(\">I\", len(b)) + b\n"
                                  "n = bytes.fromhex(sys.stdin.read().strip().split(\"=\")[1])\n"
                                  "blob = struct.pack(\">I\", 7) + b\"ssh-rsa\" + mpint(bytes([1, 0, 1])) + mpint(n)\n"
                                  "print(\"SHA256:\" + base64.b64encode(hashlib.sha256(blob).digest()).decode().rstrip(\"=\"), end=\"\")'");
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

TEST(Cli, InfoJsonForPairsMismatchesAndDamagedFiles)
{
    TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "-b", "512"}).status, 0);
    ASSERT_EQ(Cli(dir.path(), {"generate", "-b", "1024", "--public", "b.pub", "--private", "b.prv"}).status, 0);
    const std::string a = InspectKeyBlob(ReadBytes(dir / "public.key"))->fingerprint;
    const std::string b = InspectKeyBlob(ReadBytes(dir / "b.pub"))->fingerprint;
    const std::map<std::string, std::string> openSsh = {{a, OpenSshFingerprint(dir.path(), "public.key")},
                                                        {b, OpenSshFingerprint(dir.path(), "b.pub")}};
    KeyBlob truncated = ReadBytes(dir / "private.key");
    truncated.resize(100);
    WriteBytes(dir / "damaged.prv", truncated);
    MakeOwnerOnly(dir / "damaged.prv");
    WriteBytes(dir / "junk", Bytes("abc"));
    // A name that is not UTF-8 is shown with its odd byte written out, as in every message.
    const std::string latin1 = "cl\xe9.pub";
    std::filesystem::copy_file(dir / "b.pub", dir / latin1);

    const auto key = [&](const std::string &path, const char *kind, int bits, const std::string &fingerprint) {
        return "{\"path\":\"" + path + "\",\"kind\":\"" + kind + "\",\"bits\":" + std::to_string(bits)
               + ",\"exponent\":65537,\"fingerprint\":\"" + fingerprint + "\",\"openssh_fingerprint\":\""
               + openSsh.at(fingerprint) + "\"}";
    };
    const auto notKey = [](const std::string &path, const char *kind, const std::string &problem) {
        return "{\"path\":\"" + path + "\",\"kind\":\"" + kind
               + "\",\"bits\":null,\"exponent\":null,\"fingerprint\":null,\"openssh_fingerprint\":null,\"problem\":\""
               + problem + "\"}";
    };
    const auto pair = [](const std::string &publicPath, const std::string &privatePath, bool match) {
        return "{\"public\":\"" + publicPath + "\",\"private\":\"" + privatePath
               + "\",\"match\":" + (match ? "true" : "false") + "}";
    };
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string json;
        std::string err;
    };
    const Case cases[] = {
        {{}, 0,
         "{\"files\":[" + key("public.key", "public", 512, a) + "," + key("private.key", "private", 512, a)
             + "],\"pair\":" + pair("public.key", "private.key", true) + "}",
         ""},
        {{"public.key", "b.prv"}, 1,
         "{\"files\":[" + key("public.key", "public", 512, a) + "," + key("b.prv", "private", 1024, b)
             + "],\"pair\":" + pair("public.key", "b.prv", false) + "}",
         "tarvelin-cli: public.key and b.prv do not form a pair\n"},
        {{"damaged.prv", "junk", "missing", latin1}, 1,
         "{\"files\":[" + notKey("damaged.prv", "damaged", "a damaged private key blob (its bit length 512 does not match its 100 bytes)") + ","
             + notKey("junk", "not-a-key", "3 bytes that are not a key") + ","
             + notKey("missing", "not-a-key", "unreadable (missing or empty)") + "," + key("cl\\udce9.pub", "public", 1024, b)
             + "],\"pair\":null}",
         "tarvelin-cli: damaged.prv: a damaged private key blob (its bit length 512 does not match its 100 bytes)\n"
         "tarvelin-cli: junk: 3 bytes that are not a key\n"
         "tarvelin-cli: missing: unreadable (missing or empty)\n"},
        // Each name exactly: what JSON must escape, escaped; a byte that is not
        // UTF-8 as Python's surrogateescape has it; a name that spells such an
        // escape is a name of its own.
        {{"tab\there.pub", "new\nline.pub", "back\\slash.pub", "caf\\xe9.pub", latin1, "esc\x1b.pub", "sep\u2028.pub"}, 0,
         "{\"files\":[" + key("tab\\u0009here.pub", "public", 1024, b) + "," + key("new\\u000aline.pub", "public", 1024, b)
             + "," + key("back\\\\slash.pub", "public", 1024, b) + "," + key("caf\\\\xe9.pub", "public", 1024, b)
             + "," + key("cl\\udce9.pub", "public", 1024, b) + "," + key("esc\\u001b.pub", "public", 1024, b)
             + "," + key("sep\\u2028.pub", "public", 1024, b) + "],\"pair\":null}",
         ""},
    };
    for (const std::string name : {"tab\there.pub", "new\nline.pub", "back\\slash.pub", "caf\\xe9.pub", "esc\x1b.pub", "sep\u2028.pub"})
        std::filesystem::copy_file(dir / "b.pub", dir / name);
    for (const Case &c : cases) {
        std::vector<std::string> args{"info", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = Cli(dir.path(), args);
        EXPECT_EQ(run.status, c.status) << c.json;
        EXPECT_EQ(run.out, c.json + "\n");
        EXPECT_EQ(run.err, c.err);
        // And a JSON parser takes it as it is.
        WriteBytes(dir / "out.json", Bytes(run.out));
        // Every path gives back the bytes of its file's name.
        const CliRun parsed = Shell(dir.path(), "python3 -c 'import json,sys; d=json.load(open(\"out.json\"));"
                                                " print(\" \".join(f[\"path\"].encode(\"utf-8\", \"surrogateescape\").hex()"
                                                " for f in d[\"files\"]))'");
        EXPECT_EQ(parsed.status, 0) << parsed.err;
        std::string names;
        for (const std::string &name : c.args.empty() ? std::vector<std::string>{"public.key", "private.key"} : c.args) {
            names += names.empty() ? "" : " ";
            for (const char byte : name) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(byte));
                names += hex;
            }
        }
        EXPECT_EQ(parsed.out, names + "\n");
    }
}

} // namespace

namespace {

// The longest text sign takes, saved again with CRLF line ends as Notepad
// saves it, is still a licence verify checks: the canonical form does not
// count the CRs, so neither may the file's bound.
TEST(Cli, TheLongestLicenceSavedWithCrlfVerifies)
{
    TempDir dir;
    ASSERT_EQ(Cli(dir.path(), {"generate", "-b", "512"}).status, 0);
    std::string text;
    while (text.size() + 10 <= (1u << 20))
        text += "xxxxxxxxx\n";
    WriteBytes(dir / "t.txt", Bytes(text));
    const CliRun signedRun = Cli(dir.path(), {"sign", "--licence", "-o", "t.lic", "t.txt"});
    ASSERT_EQ(signedRun.status, 0) << signedRun.err;
    ASSERT_EQ(Shell(dir.path(), "sed 's/$/\\r/' t.lic >crlf.lic").status, 0);
    const CliRun crlf = Cli(dir.path(), {"verify", "crlf.lic"});
    EXPECT_EQ(crlf.status, 0) << crlf.err;
    EXPECT_EQ(crlf.out, "signature ok\n");
}

} // namespace
