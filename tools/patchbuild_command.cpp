/*
 * Parses patchbuild's command line into Arguments and gives its commands one way to report: a
 * usage error prints the message and the usage to stderr and gives exit code 2, a failure gives 1,
 * and CannotWrite builds the message for an output that was not written. ParseArguments reads the
 * words after the program name once, fills a field for each option and keeps every other word as a
 * positional one. Only after the whole line is read does it check which options go together. Help
 * and a refused line come back as an exit code in ParsedArguments, so the caller returns that code
 * and runs no command.
 */
#include "tools/patchbuild_command.h"

#include <cstdio>

#include "common/cp932.h"
#include "platform/publisher_io.h"
#include "tools/build_progress.h"

namespace kestrane {
namespace {

// The usage text goes to stdout for -h or --help and to stderr after every usage error, so a wrong
// command line always shows it.
const char kUsage[] =
    "usage: patchbuild -o ARCHIVE [--label LABEL]... [--direct] [--repair] [--keep-removed]\n"
    "                  [--compress=none|gzip|lzma|approx] FOLDER FOLDER...\n"
    "       patchbuild --attach IMAGE [--language ja|en|auto] -o OUTPUT ARCHIVE\n"
    "       patchbuild --detach IMAGE -o ARCHIVE\n"
    "       patchbuild --status ARCHIVE [--json] FOLDER\n"
    "       patchbuild --check-launcher-settings FILE\n"
    "\n"
    "Makes a patch archive that brings every file of the newest installation folder (the last "
    "one)\n"
    "from any of the older folders to its newest version, and attaches archives to updater "
    "images.\n"
    "A file that an older folder lacks is created there; a file that the newest folder lacks is\n"
    "removed (kept as its .old backup, as every replaced version is). Files are compared, not\n"
    "folders: an empty folder is neither created nor removed.\n"
    "\n"
    "  -o FILE          the file to write; it appears only when it is complete\n"
    "  --label LABEL    the version label of each folder, in order (default: the folder names);\n"
    "                   steps are commented \"1.0 --> 2.0\", final records \"3.0\"\n"
    "  --direct         also write one step from every older version straight to the newest, so\n"
    "                   that far-behind installations take a single step\n"
    "  --repair         also repair files that are at no version of the folders (modified by the\n"
    "                   player): each file of the newest folder whole, as a last resort; the\n"
    "                   archive grows by about the size of the product, compressed in its form\n"
    "  --keep-removed   leave files that the newest folder lacks on the players' disks, with a\n"
    "                   warning naming them\n"
    "  --allow-new      accepted for old scripts; new files are always created\n"
    "  --compress=FORM  how payloads are stored: none (the default; every reader of the format\n"
    "                   reads it), gzip (the compressed form of xdelta 1.1, which its tools\n"
    "                   read too), lzma (read by this updater only) or approx (approximate\n"
    "                   copies: the smallest for programs; read by this updater only)\n"
    "  --attach IMAGE   write IMAGE (an updater, PE or ELF) with ARCHIVE appended, replacing any\n"
    "                   archive it already carries; the copy then updates with no arguments\n"
    "  --language ja|en|auto\n"
    "                   with --attach: the language the updater speaks to players: ja (the\n"
    "                   default of a fresh updater: the Japanese texts), en (English), auto\n"
    "                   (Japanese where the player's Windows shows Japanese, English elsewhere);\n"
    "                   without it the image keeps its choice\n"
    "  --detach IMAGE   write the archive that IMAGE carries\n"
    "  --status ARCHIVE FOLDER\n"
    "                   say what the archive (or an updater carrying one) would do to the\n"
    "                   installation in FOLDER, changing nothing: each file's version, the steps\n"
    "                   the updater would take, what would stop it; exit 0 when it would succeed\n"
    "  --json           with --status: the same as one JSON object (files with name, version,\n"
    "                   steps, up_to_date and problem; the counts; disk; succeeds)\n"
    "  --check-launcher-settings FILE\n"
    "                   say what the launcher will show from the settings file FILE\n"
    "                   (patcher.ini): its caption, description, folders and updater, and warn\n"
    "                   of what it cuts (texts of 79 bytes or more) or ignores (other sections,\n"
    "                   unknown entries); exit 0 when the launcher can read it. A file that\n"
    "                   starts with a UTF-8 byte-order mark is read as UTF-8, else as code page\n"
    "                   932\n"
    "  -h, --help       show this text\n"
    "\n"
    "List an archive with: updater -F ARCHIVE\n";

}  // namespace

// Word 0, the program name, is skipped. Options may come in any order. A repeated -o, --attach,
// --detach, --status or --language replaces the earlier value, while each --label is appended.
// Example: {"patchbuild", "-o", "p.arc", "v1", "v2"} gives output "p.arc", positional {"v1", "v2"}
// and exitCode -1. The number of positional words is not checked here.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    Arguments args;
    const int argc = static_cast<int>(arguments.size());
    // Each rejection returns empty Arguments and the exit code from UsageError, so the message and
    // the usage are printed before the caller sees code 2.
    auto refuse = [](const std::string& message) {
        return ParsedArguments{{}, UsageError(message)};
    };
    for (int i = 1; i < argc; ++i) {
        std::string a = arguments[i];
        // The next word becomes the option's value and i moves past it, so the loop does not read
        // that word again. The result is false only when the option is the last word. The value is
        // taken as it stands, even when it starts with '-': "-o --direct" names the output
        // "--direct".
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = arguments[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            // Help returns at once with exit code 0, so words after it are never checked, even
            // wrong ones.
            return {args, 0};
        } else if (a == "-o") {
            if (!value(args.output)) return refuse("-o needs a file name");
        } else if (a == "--label") {
            std::string label;
            if (!value(label)) return refuse("--label needs a label");
            args.labels.push_back(label);
        } else if (a == "--attach") {
            if (!value(args.attachImage)) return refuse("--attach needs an image");
        } else if (a == "--language") {
            // The value is stored before it is checked, but a wrong one refuses the whole line, so
            // it never reaches a command.
            if (!value(args.language)) return refuse("--language needs ja, en or auto");
            if (args.language != "ja" && args.language != "en" && args.language != "auto")
                return refuse("--language takes ja, en or auto, not '" + args.language + "'");
        } else if (a == "--json") {
            args.json = true;
        } else if (a == "--check-launcher-settings") {
            if (!value(args.launcherSettings))
                return refuse("--check-launcher-settings needs a settings file");
        } else if (a == "--detach") {
            if (!value(args.detachImage)) return refuse("--detach needs an image");
        } else if (a == "--status") {
            if (!value(args.statusArchive)) return refuse("--status needs an archive");
        } else if (a == "--direct") {
            args.direct = true;
        } else if (a == "--allow-new") {
            // New files are always created now; the option stays accepted for old scripts.
        } else if (a == "--repair") {
            args.repair = true;
        } else if (a == "--keep-removed") {
            args.keepRemoved = true;
        } else if (a.starts_with("--compress=")) {
            // 11 is the length of "--compress=". "--compress=" with nothing after it gives an
            // empty form, which is refused below. "--compress" with no '=' falls through to the
            // unknown-option case.
            const std::string form = a.substr(11);
            if (form == "none") {
                args.form = kPlainForm;
            } else if (form == "gzip") {
                args.form = kGzipForm;
            } else if (form == "lzma") {
                args.form = kLzmaForm;
            } else if (form == "approx") {
                args.form = kApproxForm;
            } else {
                return refuse("--compress takes none, gzip, lzma or approx, not '" + form + "'");
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return refuse("unknown option '" + a + "'");
        } else {
            args.positional.push_back(a);
        }
    }
    // These cross-checks come after the loop, so "--json --status A" and "--status A --json" are
    // treated alike.
    if (args.json && args.statusArchive.empty()) return refuse("--json goes with --status");
    if (!args.language.empty() && args.attachImage.empty())
        return refuse("--language goes with --attach");
    if (!args.attachImage.empty() && !args.detachImage.empty())
        return refuse("--attach and --detach exclude each other");
    // Each !empty() is a bool that counts as 0 or 1, so the sum is the number of commands asked
    // for. Example: --status and --check-launcher-settings sum to 2, which is refused. --attach
    // with --detach is caught just above with its own message.
    if (!args.statusArchive.empty() + !args.attachImage.empty() + !args.detachImage.empty() +
            !args.launcherSettings.empty() >
        1)
        return refuse(
            "--status, --attach, --detach and --check-launcher-settings exclude each other");
    // exitCode keeps its default of -1, which tells main that there is a command to run.
    return {args};
}

int UsageError(const std::string& message) {
    std::fprintf(stderr, "patchbuild: %s\n\n%s", message.c_str(), kUsage);
    // Exit code 2 marks a wrong command line, apart from 1, which Fail gives when a command itself
    // fails.
    return 2;
}

int Fail(const std::string& message) {
    PrintLine("patchbuild: " + message);
    return 1;
}

// The reason in parentheses is out.Error() when it is not empty, else otherwise when it is given,
// else there is none. Example: "p.arc" with the error "disk full" gives "cannot write 'p.arc'
// (disk full); nothing written". It only returns the text and prints nothing.
std::string CannotWrite(const std::string& name, const OutputFile& out, const char* otherwise) {
    std::string text = "cannot write '" + name + "'";
    const std::string reason = out.Error();
    if (!reason.empty()) {
        text += " (" + reason + ")";
    } else if (otherwise != nullptr) {
        text += std::string(" (") + otherwise + ")";
    }
    return text + "; nothing written";
}

std::string Utf8Of(const std::string& cp932) {
    return Cp932ToUtf8(cp932);
}

}  // namespace kestrane
