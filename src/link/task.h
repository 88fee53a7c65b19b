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

    // A task starts when it is awaited, and hands control back to whoever
    // awaited it when it ends.
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter
    {
        bool await_ready() noexcept { return false; }
        template <typename Promise>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept
        {
            if (const std::coroutine_handle<> next = done.promise().continuation)
                return next;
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

// A coroutine that nobody awaits: it starts at once and frees itself at its end.
struct Detached
{
    struct promise_type
    {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

inline Detached runDetached(Task<void> task, std::function<void(std::exception_ptr)> done)
{
    std::exception_ptr error;
    try {
        co_await task;
    } catch (...) {
        error = std::current_exception();
    }
    done(error);
}

} // namespace detail

// Runs `task` up to its first wait (or its end) now, and the rest from the
// event loop; `done` gets how it ended: null, or the error that escaped it.
inline void start(Task<void> task, std::function<void(std::exception_ptr)> done)
{
    detail::runDetached(std::move(task), std::move(done));
}

} // namespace adapter
