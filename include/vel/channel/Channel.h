// The private channel between velpanel and veldrv, the one contract both programs, the tools and
// the tests include; neither program owns it. All integers are little-endian, and records are read
// and written at their fixed offsets, never through the bytes-returned count.
#pragma once

#include "AudioRecords.h"
#include "CommandRecords.h"
#include "ControlCodes.h"
#include "Fields.h"
#include "PassthroughRecords.h"
#include "Settings.h"
