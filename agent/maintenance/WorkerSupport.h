#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace maintenance {

// Runs fn on context's thread and waits for its result. The wait gives up (empty result) once
// stopping is set, so a worker never holds up the destruction of the object it works for; if the
// context is destroyed first, Qt drops the queued call.
template <typename Fn>
auto readOnThreadOf(QObject* context, const std::atomic<bool>& stopping, Fn fn) -> std::optional<decltype(fn())>
{
    using T = decltype(fn());
    if (QThread::currentThread() == context->thread())
        return fn();
    struct State
    {
        std::mutex mutex;
        std::condition_variable ready;
        std::optional<T> value;
    };
    auto state = std::make_shared<State>();
    QMetaObject::invokeMethod(
        context,
        [state, fn] {
            T value = fn();
            std::lock_guard lock(state->mutex);
            state->value = std::move(value);
            state->ready.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    while (!state->value) {
        if (stopping)
            return std::nullopt;
        state->ready.wait_for(lock, std::chrono::milliseconds(20));
    }
    return std::move(state->value);
}

// Sleeps ms milliseconds on the current thread; false when stopping was set meanwhile.
inline bool sleepUnlessStopping(int ms, const std::atomic<bool>& stopping)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= end)
            return true;
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(end - now, std::chrono::milliseconds(20)));
    }
    return false;
}

} // namespace maintenance
