// The thread that renders and analyses impulse responses for the window, so
// that the host's GUI thread never waits for the engine. The GUI thread posts
// the latest setting and picks up finished analyses without blocking; the
// worker keeps at most one render going, always for the newest setting: a
// render that a newer setting supersedes is cancelled at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "decay_analysis.h"
#include "render_setting.h"

namespace VelmoraUi {

class RenderWorker {
public:
    // Starts the thread; throws what std::thread throws.
    explicit RenderWorker(int rate);
    // Stops a render in progress and joins the thread.
    ~RenderWorker();
    RenderWorker(const RenderWorker&) = delete;
    RenderWorker& operator=(const RenderWorker&) = delete;

    // GUI thread. Never blocks for longer than the worker's hand-over.
    void Request(const RenderSetting& setting);
    // GUI thread, never blocks: the newest finished analysis, once; null
    // when there is none yet or the worker holds the lock right now.
    std::shared_ptr<const DecayAnalysis> Take();
    // Renders and level updates finished so far.
    unsigned Completed() const { return completed.load(); }
    // Renders started, and those given up for a newer setting.
    unsigned Renders() const { return renders.load(); }
    unsigned Cancelled() const { return cancelled.load(); }
    // The newest setting could not be rendered (memory, or anything the
    // render threw); cleared by the next render that succeeds.
    bool Failed() const { return failed.load(); }

private:
    void Run();
    void Work();

    const int rate;
    std::mutex mutex;
    std::condition_variable wake;
    bool pending = false;
    bool stopping = false;
    bool rendering = false;     // a render for `renderingFor` is under way
    RenderSetting wanted;       // under mutex
    RenderSetting renderingFor; // under mutex
    std::shared_ptr<const DecayAnalysis> result;
    std::atomic<bool> cancel{false};
    std::atomic<unsigned> completed{0};
    std::atomic<unsigned> renders{0};
    std::atomic<unsigned> cancelled{0};
    std::atomic<bool> failed{false};
    std::thread thread;
};

} // namespace VelmoraUi
