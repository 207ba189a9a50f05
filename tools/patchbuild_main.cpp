// patchbuild: makes patch archives from version folders, and attaches them to updater images.
#include <string>
#include <vector>

#include "digest/work_settings.h"
#include "platform/publisher_io.h"
#include "tools/archive_build.h"
#include "tools/image_commands.h"
#include "tools/launcher_settings_check.h"
#include "tools/patchbuild_command.h"

using namespace kestrane;

// Only one command runs. ParseArguments has already refused any two of --status, --attach,
// --detach and --check-launcher-settings. With none of them, the positional folders are built into
// an archive, using work settings from the environment.
int main(int argc, char** argv) {
    const ParsedArguments parsed = ParseArguments(StartPublisherProgram(argc, argv));
    if (parsed.exitCode >= 0) return parsed.exitCode;
    const Arguments& args = parsed.args;
    if (!args.statusArchive.empty()) return Status(args);
    if (!args.attachImage.empty()) return Attach(args);
    if (!args.detachImage.empty()) return Detach(args);
    if (!args.launcherSettings.empty()) return CheckLauncherSettings(args);
    return Build(args, WorkSettings::FromEnvironment());
}
