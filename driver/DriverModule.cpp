// The loadable driver file: everything lives in veldrv_core; the module only exports DriverEntry.
