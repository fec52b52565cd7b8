#include "render_worker.h"

namespace VelmoraUi {

namespace {

bool SameDecay(const Velmora::Controls& a, const Velmora::Controls& b)
{
    return a.size == b.size && a.tone == b.tone && a.decay == b.decay && a.density == b.density;
}

} // namespace

RenderWorker::RenderWorker(int r) : rate(r) { thread = std::thread(&RenderWorker::Run, this); }

RenderWorker::~RenderWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    cancel.store(true);
    wake.notify_all();
    thread.join();
}

void RenderWorker::Request(const Velmora::Controls& controls)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = controls;
        pending = true;
    }
    wake.notify_one();
}

std::shared_ptr<const DecayAnalysis> RenderWorker::Take()
{
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return nullptr;
    return std::move(result);
}

void RenderWorker::Run()
{
    // The channels are built here, on first use, not on the GUI thread.
    IrRenderer renderer(rate);
    ImpulseResponse ir;
    bool haveIr = false;
    DecayAnalysis decay;
    auto lastStart = std::chrono::steady_clock::now() - std::chrono::hours(1);
    for (;;) {
        Velmora::Controls controls;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return pending || stopping; });
            if (stopping)
                return;
            controls = Velmora::ClampControls(wanted);
            pending = false;
        }
        if (!haveIr || !SameDecay(controls, decay.controls)) {
            // Throttle only the renders; a Mix change is a quick re-weighting.
            const auto next = lastStart + std::chrono::milliseconds(kMinIntervalMs);
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait_until(lock, next, [&] { return stopping; });
                if (stopping)
                    return;
                // Anything that arrived while waiting is newer.
                if (pending) {
                    controls = Velmora::ClampControls(wanted);
                    pending = false;
                }
            }
            lastStart = std::chrono::steady_clock::now();
            renders.fetch_add(1);
            if (!renderer.Render(controls, ir, cancel)) {
                if (cancel.load())
                    return;
                failed.store(true);
                continue;
            }
            haveIr = true;
            AnalyseDecay(ir, decay);
        }
        AnalyseLevels(ir, controls, decay);
        auto done = std::make_shared<const DecayAnalysis>(decay);
        {
            std::lock_guard<std::mutex> lock(mutex);
            result = std::move(done);
        }
        completed.fetch_add(1);
    }
}

} // namespace VelmoraUi
