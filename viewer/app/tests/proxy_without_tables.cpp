// A stand-in proxy with nothing to offer: with STUB_EXPORT its FuncVTBL hands out no
// table (as the proxy does over a back end that lacks the export); without, it has no
// FuncVTBL at all.
#if STUB_EXPORT
extern "C" __attribute__((visibility("default"))) void* FuncVTBL(int) { return nullptr; }
#else
extern "C" __attribute__((visibility("default"))) int NotTheEntryPoint() { return 0; }
#endif
