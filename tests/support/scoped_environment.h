#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace norvane::test {

// Sets an environment variable of this test process for as long as it lives (a null value
// unsets it), then restores what was there.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value)
        : name_(name), previous_(qgetenv(name)) {
        set(value);
    }
    ~ScopedEnvironment() { set(previous_); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const QByteArray& value) { value.isNull() ? qunsetenv(name_) : qputenv(name_, value); }

    const char* name_;
    QByteArray previous_;
};

}  // namespace norvane::test
