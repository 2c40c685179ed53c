// What the driver tells the debugger (DbgPrint) while one of these lives.
#pragma once

#include <vel/KernelHost.h>

#include <mutex>
#include <string>
#include <vector>

namespace vel::drivertest
{

// Collects every debugger line while alive by installing a sink. The destructor removes the sink
// so it never outlives the object.
class DebugLines
{
public:
    DebugLines()
    {
        kernel::setDebugOutputSink ([this] (const char* text) {
            // The mutex lets the sink append while containing reads from another thread.
            std::lock_guard guard (lock);
            lines.emplace_back (text);
        });
    }
    ~DebugLines() { kernel::setDebugOutputSink (nullptr); }

    // Returns copies of the lines that hold words anywhere, in the order they were printed.
    std::vector<std::string> containing (const std::string& words)
    {
        std::lock_guard guard (lock);
        std::vector<std::string> found;
        for (auto& line : lines)
            if (line.find (words) != std::string::npos)
                found.push_back (line);
        return found;
    }

private:
    std::mutex lock;
    std::vector<std::string> lines;
};

} // namespace vel::drivertest
