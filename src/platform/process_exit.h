#pragma once

#include <QCoreApplication>

namespace norvane {

// Ends the client with an exit code.
class ProcessExit {
public:
    virtual ~ProcessExit() = default;
    // Leaves the event loop, so that the process ends with `code` once control returns to main.
    // Whatever is still running or waiting is cut off.
    virtual void exit(int code) = 0;
};

class ApplicationExit : public ProcessExit {
public:
    void exit(int code) override { QCoreApplication::exit(code); }
};

}  // namespace norvane
