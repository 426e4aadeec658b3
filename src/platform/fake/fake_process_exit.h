#pragma once

#include "platform/process_exit.h"

#include <chrono>
#include <optional>

namespace norvane {

// Records the exit instead of ending the test process.
class FakeProcessExit : public ProcessExit {
public:
    void exit(int code) override {
        if (!code_) exitedAt = std::chrono::steady_clock::now();
        code_ = code;
        ++calls;
    }
    // The code of the first exit, or nothing before one.
    std::optional<int> code() const { return code_; }

    int calls = 0;
    std::chrono::steady_clock::time_point exitedAt;

private:
    std::optional<int> code_;
};

}  // namespace norvane
