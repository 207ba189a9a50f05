# Sourced by the Wine suites: a Wine prefix of their own in a temporary folder, with the ANSI code
# page 932 (a Japanese locale made for the run) or another one the suite asks for, an X server (Xvfb) for the windows that appear, and
# helpers that find a window by its caption and press keys in it as a person would.
# Sets: root, native (Linux build), win (Windows build), work (temporary folder).
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
native=$root/build/bin
win=$root/build-win/bin
work=$(mktemp -d)
xvfb_pid=
cleanup() {
    WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
    [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null
    wait
    rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() { # description, then a command that must succeed
    local what=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $what"
    fi
}
finish() {
    echo "$suite: $passed passed, $failed failed"
    [[ $failed -eq 0 ]]
}

# Code page 932 bytes of UTF-8 text, and Windows text (CP932, CR LF) as UTF-8 with LF.
cp932() { printf '%s' "$1" | iconv -f UTF-8 -t CP932; }
as_utf8() { iconv -f CP932 -t UTF-8 "$1" | tr -d '\r'; }

# The locale that gives the prefix its ANSI code page, built into the work folder (no system locale
# needs to be configured): Japanese (932) unless the suite sets KESTRANE_WINE_CODEPAGE=1252, the
# code page of an English Windows.
codepage=${KESTRANE_WINE_CODEPAGE:-932}
case $codepage in
932) locale=ja_JP ;;
1252) locale=en_US ;;
*) echo "$0: no locale for code page $codepage" >&2; exit 1 ;;
esac
mkdir -p "$work/locale"
localedef -i "$locale" -f UTF-8 "$work/locale/$locale.UTF-8" 2>/dev/null
export LOCPATH=$work/locale WINEPREFIX=$work/prefix WINEDEBUG=-all TZ=UTC
unset LC_ALL LC_CTYPE LANGUAGE
# Wine takes its code page from the locale; the shell's own tools keep theirs.
wine() { LANG=$locale.UTF-8 command wine "$@"; }
wineboot() { LANG=$locale.UTF-8 command wineboot "$@"; }
# True when file $2 holds the bytes $1.
contains() { LC_ALL=C grep -qaF -- "$1" "$2"; }

# The X server picks a free display and writes its number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do
    [[ -s $work/display ]] && break
    sleep 0.1
done
export DISPLAY=:$(head -1 "$work/display")

wineboot -i >/dev/null 2>&1
# Windows draw their own captions (there is no window manager), and the dialog font the resources
# name is a Japanese Gothic font that Debian has.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'ＭＳ Ｐゴシック' /t REG_SZ /d IPAPGothic /f \
    >/dev/null 2>&1
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
    tr -d '\r' | awk '$1 == "ACP" { print $3 }')
if [[ $acp != "$codepage" ]]; then
    echo "$0: the Wine prefix has ANSI code page '$acp', not $codepage" >&2
    exit 1
fi

# The id of the visible window whose caption is exactly $1, waiting up to $2 seconds (default 30).
wait_window() {
    local caption=$1 limit=${2:-30} id
    for ((i = 0; i < limit * 5; i++)); do
        id=$(xdotool search --onlyvisible --name "^$caption\$" 2>/dev/null | head -1)
        [[ -n $id ]] && { echo "$id"; return 0; }
        sleep 0.2
    done
    return 1
}
# True when no visible window has the id $1 within ${2:-10} seconds: windows close asynchronously.
window_closed() {
    for ((i = 0; i < ${2:-10} * 5; i++)); do
        xdotool search --onlyvisible --name . 2>/dev/null | grep -qx "$1" || return 0
        sleep 0.2
    done
    return 1
}
press() { xdotool key --clearmodifiers "$@"; }

# Attaches the archive $3 to the updater of side $1 (win: the Windows updater under Wine; linux:
# the native one), runs the copy without arguments in folder $2, as the launcher leaves it, and
# removes the copy. Its output goes to $work/win.txt or $work/linux.txt. Returns its exit code.
run_attached() {
    local side=$1 inst=$2 archive=$3 code
    if [[ $side == win ]]; then
        "$native/patchbuild" --attach "$win/updater.exe" -o "$inst/update.exe" "$archive"
        (cd "$inst" && run_dismissing_boxes "$work/win.txt" update.exe)
        code=$?
        rm "$inst/update.exe"
    else
        "$native/patchbuild" --attach "$native/updater" -o "$inst/update" "$archive"
        (cd "$inst" && ./update >"$work/linux.txt" 2>/dev/null)
        code=$?
        rm "$inst/update"
    fi
    return "$code"
}

# Runs a Windows console program; standard output goes to $1. When it shows a message box (its
# caption in Japanese or English), the box's caption is appended to $work/boxes, its texts to
# $work/box-texts, and the box is dismissed with Enter. Returns the program's exit code.
: >"$work/boxes"
: >"$work/box-texts"
run_dismissing_boxes() {
    local out=$1 id
    shift
    LANG=$locale.UTF-8 timeout 120 wine "$@" >"$out" 2>/dev/null </dev/null &
    local pid=$!
    while kill -0 "$pid" 2>/dev/null; do
        id=$(xdotool search --onlyvisible --name '^(報告|エラー|Update|Error)$' 2>/dev/null | head -1)
        if [[ -n $id ]]; then
            xdotool getwindowname "$id" >>"$work/boxes"
            # What the box says, read from its window.
            wine "$root/build-win/tests/test_window.exe" texts "$(xdotool getwindowname "$id")" \
                >>"$work/box-texts" 2>/dev/null
            press Return
            sleep 0.5
        fi
        sleep 0.2
    done
    wait "$pid"
}
last_box() { tail -1 "$work/boxes"; }

# The launcher at $1 (settings captioned $2) with the registry's install folder set to $4: its
# copy must fail (the error box, then the dialog again), and leaving the dialog returns 0 with
# nothing run. $3 names the case in the checks.
launcher_copy_refused() {
    local launcher=$1 caption=$2 what=$3
    wine reg add 'HKLM\Software\Example\Product' /v InstallDir /t REG_SZ /d "$4" /f >/dev/null 2>&1
    rm -f "$work/exit"
    (cd "$work" && WINEDEBUG=-all,+debugstr LANG=$locale.UTF-8 timeout 300 wine "$launcher" \
        >/dev/null 2>"$work/trace" </dev/null
        echo $? >"$work/exit") &
    wait_window "$caption" >/dev/null
    press Return
    check "$what: the copy fails" test -n "$(wait_window エラー報告 30)"
    press Return
    check "$what: the dialog shows again" test -n "$(wait_window "$caption" 10)"
    press Escape
    for ((i = 0; i < 150; i++)); do [[ -s $work/exit ]] && break; sleep 0.2; done
    check "$what: the launcher returns 0" test "$(cat "$work/exit" 2>/dev/null)" = 0
    check "$what: nothing runs" bash -c "! grep -q ExitCode '$work/trace'"
}
