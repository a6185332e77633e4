#pragma once
// What the library does when it is loaded into and unloaded from a process. DllMain
// (Windows) and the load/unload hooks (Linux) in dll_main.cpp call these; tests that
// link the layers statically call them to play a load and an unload.
namespace zorvo {

void LibraryProcessAttach(void* moduleHandle);
void LibraryThreadAttach();
// Frees the contexts the host left behind when auto-cleanup is on, then the runtime's
// final memory cleanup.
void LibraryProcessDetach();

}  // namespace zorvo
