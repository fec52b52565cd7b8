// A module linked the way the plug-in and its window are (static run-time,
// the exception state without thread-local storage): throws and catches the
// ways the window's code does.
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

extern "C" __attribute__((visibility("default"))) int velmora_eh_probe()
{
    int caught = 0;
    for (int i = 0; i < 3; ++i) {
        try {
            throw std::runtime_error("thrown");
        } catch (const std::exception&) {
            ++caught;
        }
    }
    // On another thread, nested, and rethrown.
    std::thread worker([&] {
        try {
            std::vector<int> v;
            (void)v.at(1);
        } catch (const std::out_of_range&) {
            try {
                throw std::bad_alloc();
            } catch (const std::bad_alloc&) {
                ++caught;
            }
            ++caught;
        }
    });
    worker.join();
    try {
        try {
            throw 7;
        } catch (int) {
            throw;
        }
    } catch (int v) {
        caught += v == 7 ? 1 : 0;
    }
    return caught;
}
