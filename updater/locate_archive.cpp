#include "updater/locate_archive.h"

#include "common/compose_path.h"
#include "format/archive_locator.h"
#include "platform/console.h"
#include "platform/process_image.h"
#include "updater/file_io.h"

namespace kestrane {
namespace {

[[noreturn]] void RefuseImage() {
    ConsoleOut("エラー：正常なパッチデータではありません。\n");
    ExitProcessWith(1);
}

}  // namespace

HANDLE LocateArchive(const char* programPath) {
    char imageName[kPathCapacity];
    if (!GetOwnImageName(programPath, imageName)) RefuseImage();
    HANDLE image = OpenForReading(imageName);
    if (image == INVALID_HANDLE_VALUE) RefuseImage();
    std::uint32_t start;
    if (!FindArchiveStart(image, start)) RefuseImage();
    return image;
}

}  // namespace kestrane
