/*
 * Holds one process-wide Timings value, built from its defaults on first use, which setTimings
 * overwrites.
 */
#include "core/timings.h"

namespace norvane {
namespace {
Timings& current() {
    static Timings instance;
    return instance;
}
}  // namespace

const Timings& timings() { return current(); }
void setTimings(const Timings& values) { current() = values; }

}  // namespace norvane
