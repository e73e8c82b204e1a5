// Defined in the test program, these come before the C library's in every
// lookup, also for the shared library under test; the system's own are
// reached through RTLD_NEXT (by way of a sanitizer's, where there is one).
#include "support/ResolverGuard.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

namespace zel::test {
namespace {

// Held for each access to the map of stubs, since a lookup may come from another thread than the
// one that owns the StubbedName.
std::mutex g_mutex;
// Built at first use, so that a lookup or a stub during static initialisation finds the map
// constructed.
std::map<std::string, std::string>& Stubs() {
    static std::map<std::string, std::string> stubs;
    return stubs;
}

// Copies the address out under the lock, so the caller can use it after the stub's entry is gone.
bool StubbedAddress(const char* name, std::string& address) {
    std::lock_guard<std::mutex> lock(g_mutex);
    const auto it = Stubs().find(name);
    if (it == Stubs().end()) return false;
    address = it->second;
    return true;
}

// RTLD_NEXT searches the objects after this one, so it finds the system's function; a plain call
// by name would come back to the guard and recurse without end. With nothing to forward to, the
// program aborts.
template <class Fn>
Fn Next(const char* symbol) {
    void* next = dlsym(RTLD_NEXT, symbol);
    if (!next) {
        std::fprintf(stderr, "resolver guard: no %s to call\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Fn>(next);
}

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
using GetNameInfo = int (*)(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int);
using GetHostByName = hostent* (*)(const char*);
using GetHostByNameR = int (*)(const char*, hostent*, char*, size_t, hostent**, int*);

GetAddrInfo RealGetAddrInfo() {
    static const GetAddrInfo real = Next<GetAddrInfo>("getaddrinfo");
    return real;
}

// As the system parses it, without a lookup: EAI_NONAME means a name.
int Numeric(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    addrinfo numeric{};
    if (hints) {
        // Works on a copy, so the caller's const hints stay as they are when the flag is added.
        numeric = *hints;
    } else {
        numeric.ai_flags = AI_V4MAPPED | AI_ADDRCONFIG;  // the defaults of a null hints
    }
    numeric.ai_flags |= AI_NUMERICHOST;
    return RealGetAddrInfo()(node, service, &numeric, res);
}

bool IsNumeric(const char* node) {
    addrinfo* list = nullptr;
    const int rc = Numeric(node, nullptr, nullptr, &list);
    if (list) freeaddrinfo(list);
    // Any other error still means that the text was parsed as an address. The name must not be
    // null, because null for both name and service gives EAI_NONAME as well; the callers check for
    // that first.
    return rc != EAI_NONAME;
}

// Records a failure that is not fatal and returns, so each caller must still give its own caller
// an error result. A null node is printed as empty text.
void Refuse(const char* call, const char* node) {
    ADD_FAILURE() << call << " asked the system's resolver for \"" << (node ? node : "") << "\": "
                  << "test traffic stays on this machine; use a numeric address, or a StubbedName";
}

}  // namespace

StubbedName::StubbedName(std::string name, std::string address) : m_name(std::move(name)) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Keep one stub per name at a time: a second one replaces the address, and the first to go
    // erases the entry.
    Stubs()[m_name] = std::move(address);
}

StubbedName::~StubbedName() {
    std::lock_guard<std::mutex> lock(g_mutex);
    Stubs().erase(m_name);
}

bool ResolverGuarded() { return true; }

}  // namespace zel::test

using zel::test::IsNumeric;
using zel::test::Numeric;
using zel::test::Refuse;
using zel::test::StubbedAddress;

// Visible, although the build hides what it does not export.
#define ZEL_GUARD_EXPORT __attribute__((visibility("default")))

extern "C" {

ZEL_GUARD_EXPORT int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** res) {
    // A null node asks for the wildcard or loopback address, so there is no name to look up.
    if (!node) return zel::test::RealGetAddrInfo()(node, service, hints, res);
    std::string address;
    if (StubbedAddress(node, address)) {
        // The stub's address is parsed with the caller's own service and hints, so port, family
        // and socket type come out as in a real answer.
        const int rc = Numeric(address.c_str(), service, hints, res);
        // Filled in only when the caller asked with AI_CANONNAME, and then it holds the numeric
        // address. It is replaced by a heap copy of the name, which freeaddrinfo later releases
        // with the list.
        if (rc == 0 && (*res)->ai_canonname) {
            std::free((*res)->ai_canonname);
            (*res)->ai_canonname = strdup(node);
        }
        return rc;
    }
    const int rc = Numeric(node, service, hints, res);
    if (rc == EAI_NONAME) Refuse("getaddrinfo", node);
    return rc;
}

ZEL_GUARD_EXPORT int getnameinfo(const sockaddr* addr, socklen_t len, char* host, socklen_t hostLen, char* serv, socklen_t servLen,
                int flags) {
    static const zel::test::GetNameInfo real = zel::test::Next<zel::test::GetNameInfo>("getnameinfo");
    // Only a host wanted as a name needs a reverse lookup. Calls for the service alone, or with
    // NI_NUMERICHOST, pass through.
    if (host && hostLen > 0 && !(flags & NI_NUMERICHOST)) {
        Refuse("getnameinfo", "a host name of an address");
        return EAI_NONAME;
    }
    return real(addr, len, host, hostLen, serv, servLen, flags);
}

ZEL_GUARD_EXPORT hostent* gethostbyname(const char* name) {
    static const zel::test::GetHostByName real = zel::test::Next<zel::test::GetHostByName>("gethostbyname");
    if (!name || !IsNumeric(name)) {
        Refuse("gethostbyname", name);
        // gethostbyname reports its reason through h_errno, next to the null result.
        h_errno = HOST_NOT_FOUND;
        return nullptr;
    }
    return real(name);
}

ZEL_GUARD_EXPORT int gethostbyname_r(const char* name, hostent* ret, char* buf, size_t bufLen, hostent** result, int* error) {
    static const zel::test::GetHostByNameR real = zel::test::Next<zel::test::GetHostByNameR>("gethostbyname_r");
    if (!name || !IsNumeric(name)) {
        Refuse("gethostbyname_r", name);
        *result = nullptr;
        *error = HOST_NOT_FOUND;
        // The reentrant form reports through three channels: the null result, the h_errno value in
        // error, and an errno value as the return.
        return ENOENT;
    }
    return real(name, ret, buf, bufLen, result, error);
}

}  // extern "C"
