/*
 * Renders and analyses on one background thread, so the callers of Request and Take do not wait
 * for the work. Request keeps only the newest setting and wakes the thread; Work redoes as much as
 * the change needs and publishes a result, which Take hands over once. The mutex guards the
 * setting, the flags beside it and the result, but is not held during a render; `cancel` asks a
 * running one to stop.
 */
#include "render_worker.h"

#include <new>

#include "studio_render.h"

namespace VelmoraUi {

// Started in the body, when all members have been constructed, because Run uses them at once.
RenderWorker::RenderWorker(int r) : rate(r) { thread = std::thread(&RenderWorker::Run, this); }

RenderWorker::~RenderWorker()
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Set under the mutex, so the change cannot fall between the thread's test of its
        // condition and its wait, where the wake-up would be lost.
        stopping = true;
    }
    cancel.store(true);
    wake.notify_all();
    thread.join();
}

void RenderWorker::Request(const RenderSetting& setting)
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        wanted = setting;
        pending = true;
        // The render under way shows a setting nobody wants any more.
        if (rendering && !SameResponse(setting, renderingFor))
            cancel.store(true);
    }
    wake.notify_one();
}

std::shared_ptr<const DecayAnalysis> RenderWorker::Take()
{
    // Does not wait for the lock. Null means nothing new or a busy mutex; in the second case the
    // result stays for a later call.
    std::unique_lock<std::mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return nullptr;
    return std::move(result);
}

void RenderWorker::Run()
{
    // Nothing may leave the thread: an exception here would end the host.
    try {
        Work();
    } catch (...) {
        failed.store(true);
    }
}

void RenderWorker::Work()
{
    // The renderer's buffers are allocated here, on first use, not on the
    // GUI thread.
    IrRenderer renderer(rate);
    StudioIrRenderer studioRenderer(rate);
    ImpulseResponse ir;
    bool haveIr = false;
    DecayAnalysis decay;
    for (;;) {
        RenderSetting setting;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [&] { return pending || stopping; });
            if (stopping)
                return;
            setting = wanted;
            pending = false;
            // A change in output levels alone keeps the response and skips the render.
            rendering = !haveIr || !SameResponse(setting, decay.setting);
            renderingFor = setting;
            // Cleared under the same lock that takes the setting, so a cancel for this render can
            // only come afterwards and is not wiped out.
            cancel.store(false);
        }
        try {
            if (rendering) {
                renders.fetch_add(1);
                // The render overwrites `ir`. If it is cancelled or throws, this stays false and
                // the next setting is rendered even if it matches the last analysis.
                haveIr = false;
                const bool done = setting.studio ? studioRenderer.Render(setting, ir, cancel)
                                                 : renderer.Render(setting, ir, cancel);
                if (!done) {
                    cancelled.fetch_add(1);
                    std::lock_guard<std::mutex> lock(mutex);
                    rendering = false;
                    continue;
                }
                haveIr = true;
                AnalyseDecay(ir, setting, decay);
            } else if (!SameDecay(setting, decay.setting)) {
                AnalyseDecay(ir, setting, decay);
            }
            AnalyseLevels(ir, setting, decay);
            // Publishes a copy, since `decay` is changed again for the next setting while a reader
            // may still hold this one.
            auto done = std::make_shared<const DecayAnalysis>(decay);
            failed.store(false);
            std::lock_guard<std::mutex> lock(mutex);
            rendering = false;
            result = std::move(done);
        } catch (...) {
            // Out of memory, most likely: give the response's memory back and
            // wait for the next setting.
            haveIr = false;
            for (int side = 0; side < 2; ++side) {
                // Swapping with an empty vector releases the memory; clear() would keep the
                // capacity.
                std::vector<float>().swap(ir.early[side]);
                std::vector<float>().swap(ir.late[side]);
            }
            failed.store(true);
            std::lock_guard<std::mutex> lock(mutex);
            rendering = false;
            continue;
        }
        completed.fetch_add(1);
    }
}

} // namespace VelmoraUi
