// The thread that renders and analyses impulse responses for the window, so
// that the host's GUI thread never waits for the engine. The GUI thread posts
// the latest controls and picks up finished analyses without blocking; the
// worker keeps at most one render going and starts them at most every
// kMinIntervalMs, always for the newest controls.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "decay_analysis.h"

namespace VelmoraUi {

class RenderWorker {
public:
    static constexpr int kMinIntervalMs = 250;

    // Starts the thread; throws what std::thread throws.
    explicit RenderWorker(int rate);
    // Stops a render in progress and joins the thread.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // GUI thread. Never blocks for longer than the worker's hand-over.
    void Request(const Velmora::Controls& controls);
    // GUI thread, never blocks: the newest finished analysis, once; null
    // when there is none yet or the worker holds the lock right now.
    std::shared_ptr<const DecayAnalysis> Take();
    // Renders and level updates finished so far.
    unsigned Completed() const { return completed.load(); }
    // Renders started so far (level updates for a Mix change are not).
    unsigned Renders() const { return renders.load(); }
    bool Failed() const { return failed.load(); }

private:
    void Run();

    const int rate;
    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    bool stopping = false;
    Velmora::Controls wanted;
    std::shared_ptr<const DecayAnalysis> result;
    std::atomic<bool> cancel{false};
    std::atomic<unsigned> completed{0};
    std::atomic<unsigned> renders{0};
    std::atomic<bool> failed{false};
    std::thread thread;
};

} // namespace VelmoraUi
