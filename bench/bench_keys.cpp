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
#include <memory>

using namespace keys;

namespace {

const PkeyHolder &Key2048()
{
    static const PkeyHolder key(EVP_RSA_gen(2048));
    return key;
}

KeyBlob Export(KeyBlobType type)
{
    KeyBlob blob;
    if (!ExportKeyBlob(*Key2048(), type, blob))
        std::abort();
    return blob;
}

void BM_GenerateKeyPair2048(benchmark::State &state)
{
    for (auto _ : state) {
        KeyBlob privateKey;
        KeyBlob publicKey;
        benchmark::DoNotOptimize(GenerateKeyPair(privateKey, publicKey, KeySizeFlags[2]));
    }
}
BENCHMARK(BM_GenerateKeyPair2048)->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_ExportBothBlobs2048(benchmark::State &state)
{
    for (auto _ : state) {
        KeyBlob privateKey;
        KeyBlob publicKey;
        benchmark::DoNotOptimize(ExportKeyBlob(*Key2048(), KeyBlobType::PrivateKeyBlob, privateKey));
        benchmark::DoNotOptimize(ExportKeyBlob(*Key2048(), KeyBlobType::PublicKeyBlob, publicKey));
    }
}
BENCHMARK(BM_ExportBothBlobs2048)->Unit(benchmark::kMicrosecond);

void BM_SaveKeyPair2048(benchmark::State &state)
{
    const QTemporaryDir dir;
    const KeyBlob privateKey = Export(KeyBlobType::PrivateKeyBlob);
    const KeyBlob publicKey = Export(KeyBlobType::PublicKeyBlob);
    const std::string publicPath = dir.filePath(QStringLiteral("public.key")).toStdString();
    const std::string privatePath = dir.filePath(QStringLiteral("private.key")).toStdString();
    // The file layer's all-or-nothing replacement of both files, as the pair's writer does it.
    for (auto _ : state) {
        std::vector<files::Target> targets;
        targets.push_back({publicPath, files::Locate(publicPath), publicKey, files::FileAccess::Usual});
        targets.push_back({privatePath, files::Locate(privatePath), privateKey, files::FileAccess::OwnerOnly});
        benchmark::DoNotOptimize(files::ReplaceFiles(std::move(targets), "the key file ").ok());
    }
}
BENCHMARK(BM_SaveKeyPair2048)->Unit(benchmark::kMicrosecond);

void BM_GetKeyLength2048(benchmark::State &state)
{
    const KeyBlob privateKey = Export(KeyBlobType::PrivateKeyBlob);
    for (auto _ : state)
        benchmark::DoNotOptimize(GetKeyLength(privateKey));
}
BENCHMARK(BM_GetKeyLength2048)->Unit(benchmark::kMicrosecond);

void BM_Notation2048Private(benchmark::State &state)
{
    const KeyBlob privateKey = Export(KeyBlobType::PrivateKeyBlob);
    const int notation = static_cast<int>(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(notation::RenderKey(privateKey, notation));
}
BENCHMARK(BM_Notation2048Private)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Each export format of a 2048-bit private key (openssh: the public key);
// the encrypted ones pay for PBKDF2's 600,000 iterations or PVK's RC4.
void BM_EncodeKey2048(benchmark::State &state)
{
    const auto encoding = static_cast<KeyEncoding>(state.range(0));
    const bool encrypted = state.range(1) != 0;
    const SecretString passphrase = "correct horse";
    const EncodeRequest request{encoding, encoding != KeyEncoding::OpenSsh, encrypted ? &passphrase : nullptr, {}};
    for (auto _ : state) {
        auto encoded = EncodeKey(*Key2048(), request);
        if (!encoded)
            std::abort();
        benchmark::DoNotOptimize(encoded->data());
    }
}
BENCHMARK(BM_EncodeKey2048)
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

} // namespace

BENCHMARK_MAIN();
