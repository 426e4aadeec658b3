#pragma once

#include <QMetaObject>
#include <QObject>

#include <QCoroTask>

#include <coroutine>
#include <memory>

namespace norvane {

// Runs a task without waiting for it. A failure nobody awaits is reported as one
// "Unhandled error: {error}" line instead of vanishing.
void detach(QCoro::Task<> task);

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
