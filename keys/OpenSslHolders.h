#pragma once

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/decoder.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>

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
using DecoderHolder = std::unique_ptr<OSSL_DECODER_CTX, OpenSslDeleter<OSSL_DECODER_CTX_free>>;
using EncoderHolder = std::unique_ptr<OSSL_ENCODER_CTX, OpenSslDeleter<OSSL_ENCODER_CTX_free>>;

} // namespace keys
