/*
 * Opens the running program's own image by the name the system gives and finds where its attached
 * archive starts, returning the open handle positioned for no particular read.
 */
#include "updater/locate_archive.h"

#include "common/compose_path.h"
#include "format/read/archive_locator.h"
#include "platform/process_image.h"
#include "digest/file_io.h"

namespace kestrane {

HANDLE LocateArchive(const char* programPath, std::uint32_t& start) {
    char imageName[kPathCapacity];
    if (!GetOwnImageName(programPath, imageName)) return INVALID_HANDLE_VALUE;
    HANDLE image = OpenForReading(imageName);
    if (image == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    // The image is closed here on failure, so a caller holds a handle only when an archive was
    // found.
    if (!FindArchiveStart(image, start)) {
        CloseHandle(image);
        return INVALID_HANDLE_VALUE;
    }
    return image;
}

}  // namespace kestrane
