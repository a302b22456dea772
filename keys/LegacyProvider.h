#pragma once

// PVK's RC4 and the RC2 of older PKCS#12 stores live in OpenSSL 3's legacy
// provider. It is loaded, with the default one, into a library context of
// their own that lives as long as this object: loaded into the process's
// default context, it would let every other key and cipher use the weak ones.

#include "OpenSslHolders.h"

#include <openssl/provider.h>

#include <memory>

namespace keys {

class LegacyContext {
public:
    LegacyContext()
        : context_(OSSL_LIB_CTX_new()), default_(context_ ? OSSL_PROVIDER_load(context_.get(), "default") : nullptr),
          legacy_(default_ ? OSSL_PROVIDER_load(context_.get(), "legacy") : nullptr)
    {
    }
    LegacyContext(const LegacyContext &) = delete;
    LegacyContext &operator=(const LegacyContext &) = delete;

    // Nothing when a provider could not be loaded.
    OSSL_LIB_CTX *get() const { return legacy_ ? context_.get() : nullptr; }

private:
    using ContextHolder = std::unique_ptr<OSSL_LIB_CTX, OpenSslDeleter<OSSL_LIB_CTX_free>>;
    using ProviderHolder = std::unique_ptr<OSSL_PROVIDER, OpenSslDeleter<OSSL_PROVIDER_unload>>;
    // Declared first, freed last: the providers go before their context.
    ContextHolder context_;
    ProviderHolder default_;
    ProviderHolder legacy_;
};

} // namespace keys
