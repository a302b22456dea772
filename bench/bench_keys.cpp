// What Tarvelin adds around OpenSSL's key generation, measured in process.
#include "AtomicReplace.h"
#include "Crypt_RSA.h"
#include "KeyEncodings.h"
#include "KeyNotations.h"
#include "OpenSslHolders.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

using namespace keys;

namespace {

// Everything the timed loops read is made here, in main, before any benchmark
// is registered: no first iteration pays for a key generation.
struct Fixtures {
    // Generated when the struct is constructed; null on failure, which main checks before it
    // exports anything.
    PkeyHolder key{EVP_RSA_gen(2048)};
    KeyBlob privateBlob;
    KeyBlob publicBlob;
};

// A failed export ends the process, so no benchmark is ever timed on an empty blob.
KeyBlob Export(const EVP_PKEY &key, KeyBlobType type)
{
    KeyBlob blob;
    if (!ExportKeyBlob(key, type, blob))
        std::abort();
    return blob;
}

// The blobs are declared inside the loop, so each iteration starts with empty ones and their
// destruction is timed as well. DoNotOptimize keeps the compiler from dropping a result nobody
// reads.
void BM_GenerateKeyPair2048(benchmark::State &state)
{
    for (auto _ : state) {
        KeyBlob privateKey;
        KeyBlob publicKey;
        benchmark::DoNotOptimize(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[2]));
    }
}

// Exports the one key made in main, so the time holds no key generation; compare
// BM_GenerateKeyPair2048, which makes a new pair each time.
void BM_ExportBothBlobs2048(benchmark::State &state, const Fixtures &fixtures)
{
    for (auto _ : state) {
        KeyBlob privateKey;
        KeyBlob publicKey;
        benchmark::DoNotOptimize(ExportKeyBlob(*fixtures.key, KeyBlobType::PrivateKeyBlob, privateKey));
        benchmark::DoNotOptimize(ExportKeyBlob(*fixtures.key, KeyBlobType::PublicKeyBlob, publicKey));
    }
}

void BM_SaveKeyPair2048(benchmark::State &state, const Fixtures &fixtures)
{
    // Made outside the timed loop and removed with its files when the function returns. The first
    // iteration finds an empty directory; later ones find the files of the one before.
    const QTemporaryDir dir;
    const std::string publicPath = dir.filePath(QStringLiteral("public.key")).toStdString();
    const std::string privatePath = dir.filePath(QStringLiteral("private.key")).toStdString();
    // The file layer's all-or-nothing replacement of both files, as the pair's writer does it.
    for (auto _ : state) {
        // Built anew for each iteration because ReplaceFiles is given the vector by move. The two
        // Locate calls are therefore part of the measured time.
        std::vector<files::Target> targets;
        targets.push_back({publicPath, files::Locate(publicPath), fixtures.publicBlob, files::FileAccess::Usual});
        targets.push_back(
            {privatePath, files::Locate(privatePath), fixtures.privateBlob, files::FileAccess::OwnerOnly});
        benchmark::DoNotOptimize(files::ReplaceFiles(std::move(targets), "the key file ").ok());
    }
}

void BM_GetKeyLength2048(benchmark::State &state, const Fixtures &fixtures)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(GetKeyLength(fixtures.privateBlob));
}

void BM_Notation2048Private(benchmark::State &state, const Fixtures &fixtures)
{
    // The value given with Arg in Register: 0, 1 or 2, each a run of its own.
    const int notation = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(notation::RenderKey(fixtures.privateBlob, notation));
}

// Each export format of a 2048-bit private key (openssh: the public key);
// the encrypted ones pay for PBKDF2's 600,000 iterations or PVK's RC4.
void BM_EncodeKey2048(benchmark::State &state, const Fixtures &fixtures)
{
    // The two numbers of one Args entry in Register: the format, cast back from int, and then 1
    // for encrypted or 0 for plain.
    const auto encoding = static_cast<KeyEncoding>(state.range(0));
    const bool encrypted = state.range(1) != 0;
    // Must outlive the request, which holds only a pointer to it.
    const SecretString passphrase = "correct horse";
    // A null passphrase asks for the plain form. The second field is false for OpenSsh alone, the
    // one format here that takes the public key.
    const EncodeRequest request{encoding, encoding != KeyEncoding::OpenSsh, encrypted ? &passphrase : nullptr, {}};
    for (auto _ : state) {
        auto encoded = EncodeKey(*fixtures.key, request);
        // A format that fails would otherwise be reported as a very fast one; the check also has
        // to come before encoded is dereferenced.
        if (!encoded)
            std::abort();
        benchmark::DoNotOptimize(encoded->data());
    }
}

// The fixtures are passed with std::cref, so the registered benchmarks refer to main's object
// instead of holding a copy. It must stay alive until RunSpecifiedBenchmarks has returned.
void Register(const Fixtures &fixtures)
{
    // The count is fixed at 40 here; for the others the library picks the number of iterations
    // itself.
    benchmark::RegisterBenchmark("BM_GenerateKeyPair2048", BM_GenerateKeyPair2048)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(40);
    benchmark::RegisterBenchmark("BM_ExportBothBlobs2048", BM_ExportBothBlobs2048, std::cref(fixtures))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_SaveKeyPair2048", BM_SaveKeyPair2048, std::cref(fixtures))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_GetKeyLength2048", BM_GetKeyLength2048, std::cref(fixtures))
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("BM_Notation2048Private", BM_Notation2048Private, std::cref(fixtures))
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->Unit(benchmark::kMicrosecond);
    // Pem and Pvk run both plain and encrypted, so the difference between their two rows is the
    // cost of the encryption. The remaining formats run plain only.
    benchmark::RegisterBenchmark("BM_EncodeKey2048", BM_EncodeKey2048, std::cref(fixtures))
        ->ArgNames({"format", "encrypted"})
        ->Args({static_cast<int>(KeyEncoding::Pem), 0})
        ->Args({static_cast<int>(KeyEncoding::Pem), 1})
        ->Args({static_cast<int>(KeyEncoding::Pkcs1), 0})
        ->Args({static_cast<int>(KeyEncoding::Pvk), 0})
        ->Args({static_cast<int>(KeyEncoding::Pvk), 1})
        ->Args({static_cast<int>(KeyEncoding::Jwk), 0})
        ->Args({static_cast<int>(KeyEncoding::Xml), 0})
        ->Args({static_cast<int>(KeyEncoding::OpenSsh), 0})
        ->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
    Fixtures fixtures;
    // Must precede the exports, which dereference the key.
    if (!fixtures.key)
        return 1;
    fixtures.privateBlob = Export(*fixtures.key, KeyBlobType::PrivateKeyBlob);
    fixtures.publicBlob = Export(*fixtures.key, KeyBlobType::PublicKeyBlob);
    // Initialize takes the library's own flags out of argv, so whatever is left over is unknown
    // and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Register(fixtures);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
