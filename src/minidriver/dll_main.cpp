// Load and unload hooks of the shared library (built into zorvodrv only, never into
// the static layers, so that test programs decide themselves when to play a load).
#include "minidriver/lifecycle.h"
#include "zorvodrv/cardmod.h"

namespace {
// The export lives in the static minidriver layer and nothing in this library calls
// it, so the linker would leave it out without this reference.
__attribute__((used)) const PFN_CARD_ACQUIRE_CONTEXT g_exportedEntry = &CardAcquireContext;
}  // namespace

#if defined(_WIN32)

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      zorvo::LibraryProcessAttach(instance);
      break;
    case DLL_THREAD_ATTACH:
      zorvo::LibraryThreadAttach();
      break;
    case DLL_PROCESS_DETACH:
      zorvo::LibraryProcessDetach();
      break;
    default:
      break;
  }
  return TRUE;
}

#else

namespace {

// Stands in for the module handle: any address inside this library.
char g_moduleMarker;

__attribute__((constructor)) void OnLibraryLoad() { zorvo::LibraryProcessAttach(&g_moduleMarker); }

// New threads need no hook here: their allocator slots start empty by themselves.
__attribute__((destructor)) void OnLibraryUnload() { zorvo::LibraryProcessDetach(); }

}  // namespace

#endif
