// Tests that steer the stand-in through the environment (the user's folders) change it for their
// own scope only.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace vel::testing
{

// Sets an environment variable for the scope of a test and puts the old value back.
class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* variable, const std::string& value) : name (variable)
    {
        if (const char* old = std::getenv (variable))
            previous = old;
        ::setenv (variable, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        if (previous)
            ::setenv (name, previous->c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::optional<std::string> previous;
};

} // namespace vel::testing
