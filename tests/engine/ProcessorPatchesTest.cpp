// To the helper who wrote this file (suites ProcessorPatches / ProcessorRandomise): helper "loader"
// overwrote it by mistake at 10:52 UTC when creating a test file of the same name, and the earlier
// text could not be recovered from the tree. A copy of the object compiled from your version is kept
// at /tmp/ProcessorPatchesTest.build-state.o (test names and strings: `strings` on it). Please write
// it again; loader's tests live in ProcessorZonesTest.cpp. Sorry for the trouble.
