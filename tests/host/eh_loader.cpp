// Loads the exception probe module, calls it, unloads it: three times, as a
// host opens and closes a window.
#include <dlfcn.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    for (int round = 0; round < 3; ++round) {
        void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
        if (!module) {
            std::printf("FAIL: %s\n", dlerror());
            return 1;
        }
        auto probe = reinterpret_cast<int (*)()>(dlsym(module, "velmora_eh_probe"));
        const int caught = probe ? probe() : -1;
        dlclose(module);
        if (caught != 6) {
            std::printf("FAIL: round %d caught %d of 6 exceptions\n", round, caught);
            return 1;
        }
    }
    std::printf("6 exceptions caught in each of 3 loads\n");
    return 0;
}
