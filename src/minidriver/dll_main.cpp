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

// libstdc++ (linked into this library) frees its emergency exception pool here.
namespace __gnu_cxx {
void __freeres() noexcept;
}

namespace {

// Stands in for the module handle: any address inside this library.
char g_moduleMarker;

__attribute__((constructor)) void OnLibraryLoad() { zorvo::LibraryProcessAttach(&g_moduleMarker); }

// New threads need no hook here: their allocator slots start empty by themselves.
// The exception pool of our own libstdc++ copy is allocated at load and nothing frees
// it at unload: without this, every load and unload of the library leaks 70 KB.
__attribute__((destructor)) void OnLibraryUnload() {
  zorvo::LibraryProcessDetach();
  __gnu_cxx::__freeres();
}

}  // namespace

#endif
