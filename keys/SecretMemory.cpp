#include "SecretMemory.h"

#include <openssl/crypto.h>

#include <sys/prctl.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

bool DisableCoreDumps(std::string &error)
{
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_CORE, &none) != 0) {
        error = std::string("cannot turn core dumps off: ") + std::strerror(errno);
        return false;
    }
#ifndef TARVELIN_SANITIZE
    // The limit does not stop a core_pattern that pipes to a handler; a
    // process that is not dumpable is never dumped. It cannot be attached to
    // by its user's debugger either, which the sanitizer build keeps for its
    // leak report, so that build stays dumpable.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error = std::string("cannot turn core dumps off: ") + std::strerror(errno);
        return false;
    }
#endif
    return true;
}

void WipeSecret(void *data, std::size_t size)
{
    if (data && size > 0)
        OPENSSL_cleanse(data, size);
}
