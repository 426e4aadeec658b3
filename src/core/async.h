#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <QCoroTask>

#include <coroutine>
#include <memory>
#include <optional>
#include <type_traits>

namespace norvane {

// Runs a task without waiting for it. A failure nobody awaits is reported as one
// "Unhandled error: {error}" line instead of vanishing; work whose owner is gone (OwnerGone)
// ends silently.
void detach(QCoro::Task<> task);

// The owner of a piece of asynchronous work was destroyed while the work waited: the work ends
// there. Not a failure: it derives from no std::exception, so no handler of failures takes it
// for one, and detach() ends such work without a word.
struct OwnerGone {};

// Awaits `task` on behalf of `owner` and goes on only while the owner lives. Once the task has
// ended, an owner destroyed meanwhile ends the awaiting coroutine with OwnerGone (its locals are
// unwound, and whatever the task answered or threw is dropped). Every wait of a member coroutine
// goes through it, so no code after a wait ever touches a destroyed object.
template <class T>
QCoro::Task<T> forOwner(const QObject* owner, QCoro::Task<T> task) {
    const QPointer<const QObject> alive(owner);
    if constexpr (std::is_void_v<T>) {
        try {
            co_await std::move(task);
        } catch (...) {
            if (!alive) throw OwnerGone{};
            throw;
        }
        if (!alive) throw OwnerGone{};
    } else {
        std::optional<T> value;
        try {
            value.emplace(co_await std::move(task));
        } catch (...) {
            if (!alive) throw OwnerGone{};
            throw;
        }
        if (!alive) throw OwnerGone{};
        co_return std::move(*value);
    }
}

// Waits for the first emission of one or more signals (their arguments are dropped).
//
// Connected from construction on, so an emission between the construction and the co_await is
// not missed: make the wait, then start the work, then co_await it. The awaiting coroutine is
// resumed from the event loop, never from inside the emission, so the code after the co_await
// may release the sender and anything else the emission is still using (resuming inside a
// reply's or a job's own signal is what crashes). Every object a wait listens to must outlive
// the wait or emit first.
class SignalWait {
    // Receives the emissions; lives until the wait is over and the coroutine resumed.
    class Relay : public QObject {
    public:
        void fire();
        bool fired = false;
        std::coroutine_handle<> waiting;
    };

public:
    template <class Sender, class Signal>
    SignalWait(const Sender* sender, Signal signal) : relay_(new Relay) {
        also(sender, signal);
    }
    ~SignalWait();
    SignalWait(const SignalWait&) = delete;
    SignalWait& operator=(const SignalWait&) = delete;

    // Ends the wait on this signal too; the first emission of any of them wins.
    template <class Sender, class Signal>
    SignalWait& also(const Sender* sender, Signal signal) {
        QObject::connect(sender, signal, relay_, [relay = relay_] { relay->fire(); });
        return *this;
    }

    struct Awaiter {
        Relay* relay;
        bool await_ready() const noexcept { return relay->fired; }
        void await_suspend(std::coroutine_handle<> waiting) const noexcept {
            relay->waiting = waiting;
        }
        void await_resume() const noexcept {}
    };
    Awaiter operator co_await() const { return Awaiter{relay_}; }

private:
    Relay* relay_;
};

}  // namespace norvane
