// What the readers of every format share: the key as the blobs every command
// uses, a key of its numbers, and strict base64.
#include "readers/FormatReaders.h"

#include "KeyConvert.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <climits>
#include <vector>

namespace keys::readers {

namespace {

using ParamBuildHolder = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using ParamsHolder = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<OSSL_PARAM_free>>;

} // namespace

base::Result<KeyRead> FromKey(const EVP_PKEY &key, bool isPrivate, std::string format)
{
    KeyRead read;
    read.isPrivate = isPrivate;
    read.format = std::move(format);
    if (isPrivate) {
        base::Result<ImportedPair> pair = BlobsOfPrivateKey(key);
        if (!pair)
            return base::Fail(pair.reason());
        read.publicBlob = std::move(pair->publicBlob);
        read.privateBlob = std::move(pair->privateBlob);
    } else {
        base::Result<KeyBlob> blob = BlobOfPublicKey(key);
        if (!blob)
            return base::Fail(blob.reason());
        read.publicBlob = std::move(*blob);
    }
    KeyContent content = ReadKeyContent(isPrivate ? read.privateBlob : read.publicBlob);
    if (!content.key)
        return base::Fail("it is not a sound RSA key: " + content.problem);
    read.key = std::move(content.key);
    return read;
}

base::Result<KeyRead> FromNumbers(const RsaNumbers &numbers, bool isPrivate, std::string format)
{
    const ErrorQueueGuard errors;
    const ParamBuildHolder build(OSSL_PARAM_BLD_new());
    std::vector<BignumHolder> values;
    const auto push = [&](const char *name, const SecretBytes &bytes) {
        BignumHolder value(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
        const bool pushed = value && OSSL_PARAM_BLD_push_BN(build.get(), name, value.get()) == 1;
        values.push_back(std::move(value));
        return pushed;
    };
    bool built = build && push(OSSL_PKEY_PARAM_RSA_N, numbers.n) && push(OSSL_PKEY_PARAM_RSA_E, numbers.e);
    if (isPrivate)
        built = built && push(OSSL_PKEY_PARAM_RSA_D, numbers.d) && push(OSSL_PKEY_PARAM_RSA_FACTOR1, numbers.p)
                && push(OSSL_PKEY_PARAM_RSA_FACTOR2, numbers.q) && push(OSSL_PKEY_PARAM_RSA_EXPONENT1, numbers.dp)
                && push(OSSL_PKEY_PARAM_RSA_EXPONENT2, numbers.dq)
                && push(OSSL_PKEY_PARAM_RSA_COEFFICIENT1, numbers.qi);
    const ParamsHolder params(built ? OSSL_PARAM_BLD_to_param(build.get()) : nullptr);
    const PkeyCtxHolder ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
    EVP_PKEY *raw = nullptr;
    if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1
        || EVP_PKEY_fromdata(ctx.get(), &raw, isPrivate ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, params.get()) != 1)
        return base::Fail("OpenSSL cannot make an RSA key of its numbers");
    const PkeyHolder key(raw);
    // First what a key blob must be, in its own words (sizes, an even
    // modulus, parts that disagree); then OpenSSL's check of the public
    // numbers (no small factors, not a prime power). The private parts are
    // checked against each other as every private blob is, not by
    // EVP_PKEY_check: that proves both primes prime, minutes for the largest
    // keys, and refuses exponents a blob holds.
    base::Result<KeyRead> read = FromKey(*key, isPrivate, std::move(format));
    if (!read)
        return read;
    const PkeyCtxHolder check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
    if (!check || EVP_PKEY_public_check(check.get()) != 1)
        return base::Fail("its modulus and public exponent are not those of an RSA key");
    return read;
}

// Base64 (RFC 4648 section 4) or base64url (section 5, without padding), strict.
std::optional<SecretBytes> FromBase64(std::string_view text, bool url)
{
    SecretString standard;
    standard.reserve(text.size() + 3);
    std::size_t padding = 0;
    for (const char c : text) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (c == '=' && !url && padding < 2) {
            ++padding;
            standard += c;
        } else if (padding == 0 && (letter || (!url && (c == '+' || c == '/')))) {
            standard += c;
        } else if (padding == 0 && url && (c == '-' || c == '_')) {
            standard += c == '-' ? '+' : '/';
        } else {
            return std::nullopt;
        }
    }
    if (url)
        while (standard.size() % 4 != 0 && padding < 2) {
            standard += '=';
            ++padding;
        }
    if (standard.empty() || standard.size() % 4 != 0 || standard.size() > INT_MAX)
        return std::nullopt;
    SecretBytes out(standard.size() / 4 * 3);
    const int length = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(standard.data()),
                                       static_cast<int>(standard.size()));
    if (length < 0 || static_cast<std::size_t>(length) < padding)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(length) - padding);
    return out;
}

} // namespace keys::readers
