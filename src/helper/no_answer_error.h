#pragma once

#include "core/errors.h"

namespace norvane {

// The server did not answer the tunnel's first handshake within the answer wait.
class NoAnswerError : public Error {
    using Error::Error;
};

}  // namespace norvane
