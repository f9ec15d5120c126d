#pragma once
// What kvlmp's exit status means.

enum ExitCode : int {
    kExitOk = 0,           // every device passed
    kExitDeviceFailed = 1, // a device failed
    kExitUsage = 2,        // usage or input error (nothing was done to a device)
    kExitNoDevice = 3,     // no device found
};
