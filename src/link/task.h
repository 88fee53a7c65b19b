#pragma once

#ifndef Q_MOC_RUN // moc cannot read the coroutine header
#include <coroutine>
#endif
#include <exception>
#include <functional>
#include <optional>
#include <utility>

namespace adapter {

template <typename T> class Task;

namespace detail {

struct PromiseBase
{
    std::coroutine_handle<> continuation;
    std::exception_ptr error;
    // For a task that nobody awaits (start()): told how it ended, once its frame is gone.
    std::function<void(std::exception_ptr)> whenDone;

    // A task starts when it is awaited, and hands control back to whoever
    // awaited it when it ends.
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter
    {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept
        {
            Promise &promise = done.promise();
            if (const std::coroutine_handle<> next = promise.continuation)
                return next;
            if (promise.whenDone) {
                const auto told = std::move(promise.whenDone);
                const std::exception_ptr error = promise.error;
                done.destroy();
                told(error);
            }
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T> struct Promise : PromiseBase
{
    std::optional<T> value;
    Task<T> get_return_object();
    void return_value(T v) { value = std::move(v); }
    T result()
    {
        if (error)
            std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <> struct Promise<void> : PromiseBase
{
    Task<void> get_return_object();
    void return_void() noexcept {}
    void result()
    {
        if (error)
            std::rethrow_exception(error);
    }
};

} // namespace detail

// A step of the program that may have to wait for the adapter: a coroutine
// that suspends at each wait and goes on when the port or a timer says so,
// while the event loop runs on. It runs when awaited; destroying a suspended
// task unwinds it (its exchange closes its port).
template <typename T = void> class [[nodiscard]] Task
{
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    explicit Task(Handle handle) : m_handle(handle) {}
    Task(Task &&other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    Task &operator=(Task &&other) noexcept
    {
        if (this != &other) {
            if (m_handle)
                m_handle.destroy();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    ~Task()
    {
        if (m_handle)
            m_handle.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept
    {
        m_handle.promise().continuation = awaiting;
        return m_handle;
    }
    T await_resume() { return m_handle.promise().result(); }

    // The frame, which the caller now owns.
    Handle release() noexcept { return std::exchange(m_handle, {}); }

private:
    Handle m_handle;
};

namespace detail {

template <typename T> Task<T> Promise<T>::get_return_object()
{
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}

inline Task<void> Promise<void>::get_return_object()
{
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

} // namespace detail

// Runs `task` up to its first wait (or its end) now, and the rest from the
// event loop; `done` gets how it ended: null, or the error that escaped it.
inline void start(Task<void> task, std::function<void(std::exception_ptr)> done)
{
    const Task<void>::Handle handle = task.release();
    handle.promise().whenDone = std::move(done);
    handle.resume(); // frees the frame when the task ends
}

} // namespace adapter
