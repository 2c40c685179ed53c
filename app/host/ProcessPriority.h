// The effect host runs the whole process at high priority, so the message thread that loads effects
// and opens the device keeps up while other programs are busy.
#pragma once

namespace vel::host
{

// Sets the process to the high priority class unless it already is; false when the system refused.
bool raiseProcessPriority();

} // namespace vel::host
