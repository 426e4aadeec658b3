#pragma once

#include "platform/process_exit.h"

#include <optional>

namespace norvane {

// Records the exit instead of ending the test process.
class FakeProcessExit : public ProcessExit {
public:
    void exit(int code) override {
        code_ = code;
        ++calls;
    }
    // The code of the first exit, or nothing before one.
    std::optional<int> code() const { return code_; }

    int calls = 0;

private:
    std::optional<int> code_;
};

}  // namespace norvane
