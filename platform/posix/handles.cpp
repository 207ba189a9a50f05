// Closing any handle of the layer: the object releases what it holds and goes.
#include "platform/posix/handle.h"
#include "platform/posix/last_error.h"
#include "platform/win32.h"

BOOL CloseHandle(HANDLE object) {
    if (object == nullptr || object == INVALID_HANDLE_VALUE) {
        return kestrane::posix::FailWith(ERROR_INVALID_HANDLE);
    }
    auto* handle = static_cast<kestrane::posix::HandleObject*>(object);
    const bool closed = handle->Close();
    delete handle;
    return closed ? TRUE : FALSE;
}
