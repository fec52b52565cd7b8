// The C++ run-time's per-thread exception state, kept without thread-local
// storage. With libstdc++ linked in statically, its own version of these two
// functions is the only user of __tls_get_addr, which lives in the dynamic
// loader: the library would need ld-linux-x86-64.so.2 by name. A pthread
// key gives each thread its state instead.
//
// Linked into each library that carries the static run-time; the archive's
// version is then never pulled in.
#include <pthread.h>

#include <cstdlib>

namespace {

// The layout the run-time expects (Itanium C++ ABI, 2.2.2); the ARM EABI
// unwinder adds a third member, which stays zero wherever it is unused.
struct EhGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
    void* propagatingExceptions;
};

pthread_key_t key;
pthread_once_t once = PTHREAD_ONCE_INIT;
bool haveKey = false;
// For a thread whose first exception finds no memory for its state.
EhGlobals fallback;

void Free(void* p) { std::free(p); }

void MakeKey() { haveKey = pthread_key_create(&key, Free) == 0; }

// A thread that ends after the library is unloaded must not call into it.
__attribute__((destructor)) void DropKey()
{
    if (!haveKey)
        return;
    std::free(pthread_getspecific(key));
    pthread_key_delete(key);
    haveKey = false;
}

} // namespace

extern "C" {

EhGlobals* __cxa_get_globals_fast() noexcept
{
    pthread_once(&once, MakeKey);
    if (!haveKey)
        return &fallback;
    return static_cast<EhGlobals*>(pthread_getspecific(key));
}

EhGlobals* __cxa_get_globals() noexcept
{
    EhGlobals* g = __cxa_get_globals_fast();
    if (g)
        return g;
    g = static_cast<EhGlobals*>(std::calloc(1, sizeof(EhGlobals)));
    if (!g || pthread_setspecific(key, g) != 0) {
        std::free(g);
        return &fallback;
    }
    return g;
}

} // extern "C"
