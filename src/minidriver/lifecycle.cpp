/*
 * Forwards load and unload events to the runtime. Attach resets the context list after the runtime
 * is set up. Detach frees the listed contexts between the runtime's begin and end steps, and only
 * when autoCleanup is on.
 */
#include "minidriver/lifecycle.h"

#include "minidriver/context.h"
#include "runtime/config.h"
#include "runtime/host_memory.h"

namespace zorvo {

void LibraryProcessAttach(void* moduleHandle) {
  RuntimeProcessAttach(moduleHandle);
  ResetContextList();
}

void LibraryThreadAttach() { RuntimeThreadAttach(); }

void LibraryProcessDetach() {
  RuntimeProcessDetachBegin();
  if (GetConfig().autoCleanup) FreeListedContexts(FallbackFree());
  RuntimeProcessDetachEnd();
}

}  // namespace zorvo
