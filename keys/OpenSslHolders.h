#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <memory>

namespace keys {

// One owning holder per OpenSSL object type, freed on every path.
template <auto Free> struct OpenSslDeleter {
    template <class T> void operator()(T *p) const { Free(p); }
};
using PkeyHolder = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using PkeyCtxHolder = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using MdCtxHolder = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using BignumHolder = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_clear_free>>;
using BnCtxHolder = std::unique_ptr<BN_CTX, OpenSslDeleter<BN_CTX_free>>;
using DecoderHolder = std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<OSSL_DECODER_CTX_free>>;
using EncoderHolder = std::unique_ptr<OSSL_ENCODER_CTX, OpenSslDeleter<OSSL_ENCODER_CTX_free>>;
using BioHolder = std::unique_ptr<BIO, OpenSslDeleter<BIO_free_all>>;
using X509SigHolder = std::unique_ptr<X509_SIG, OpenSslDeleter<X509_SIG_free>>;
using Pkcs12Holder = std::unique_ptr<PKCS12, OpenSslDeleter<PKCS12_free>>;
// The parameters of a password-based encryption scheme.
using PbeHolder = std::unique_ptr<PBEPARAM, OpenSslDeleter<PBEPARAM_free>>;
using Pbe2Holder = std::unique_ptr<PBE2PARAM, OpenSslDeleter<PBE2PARAM_free>>;
using Pbkdf2Holder = std::unique_ptr<PBKDF2PARAM, OpenSslDeleter<PBKDF2PARAM_free>>;
using ScryptHolder = std::unique_ptr<SCRYPT_PARAMS, OpenSslDeleter<SCRYPT_PARAMS_free>>;

// What OpenSSL allocated for us (DER, text, PEM names): OPENSSL_free is a macro.
inline void FreeOpenSslMemory(void *p) { OPENSSL_free(p); }
using OpenSslBytes = std::unique_ptr<unsigned char, OpenSslDeleter<FreeOpenSslMemory>>;
using OpenSslString = std::unique_ptr<char, OpenSslDeleter<FreeOpenSslMemory>>;

// Our calls tell a failure by their result alone: what OpenSSL queued on the
// way is dropped when the scope ends, on every path, so that no stale error
// is taken for a later call's.
class ErrorQueueGuard {
public:
    ErrorQueueGuard() = default;
    ~ErrorQueueGuard() { ERR_clear_error(); }
    ErrorQueueGuard(const ErrorQueueGuard &) = delete;
    ErrorQueueGuard &operator=(const ErrorQueueGuard &) = delete;
};

} // namespace keys
