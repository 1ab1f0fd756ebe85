# Tests left out when the test programs run under a user-mode emulator (a
# cross build's CMAKE_CROSSCOMPILING_EMULATOR), each for a reason of the
# emulator, not of the code: they run in every native build.
#
# The emulator reserves a new thread's whole stack up front instead of leaving
# it to fail, so a stack larger than any address space grows the process to
# tens of gigabytes instead of failing the thread start.
list(APPEND VORLANTA_EMULATOR_SKIP_ui OverlayDim.WithoutThreadsTheCallingThreadDimsEveryBand)
# A "threadsafe" death test runs its statement in a fresh run of the test
# program, which the kernel can start only if it hands foreign programs to the
# emulator (binfmt_misc), which a build machine need not have.
list(APPEND VORLANTA_EMULATOR_SKIP_raster CoverDeathTest.RasterisingFromInsideASpanCallbackStops)
# The emulator does not implement fanotify (the call fails with ENOSYS), by
# which the test holds the install's first file open at the moment it needs.
list(APPEND VORLANTA_EMULATOR_SKIP_net UpdateFeed.OldStagesAreRemovedOutsideTheInstallLock)
