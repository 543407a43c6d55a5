# shellcheck shell=bash
# What the scripts share. Sourcing it moves to the top of the tree.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

BUILD_PACKAGES=(acl binutils cmake g++ libgmock-dev libgtest-dev liblog4cxx-dev libsnmp-dev libssl-dev libxml2-dev
    ninja-build nlohmann-json3-dev sblim-wbemcli)

# need PACKAGE...: installs those that are missing, saying so in a line. What apt, dpkg and debconf say goes to a log,
# which is shown only when the installation fails: it reads no answer from anyone, as its output is out of sight.
need() {
    local package missing=() sudo=() log=$PWD/build/packages.log first=1
    for package; do
        [[ $(dpkg-query -Wf '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || sudo=(sudo)
    mkdir -p "${log%/*}"
    [[ ! -f $log ]] || first=$(($(wc -l <"$log") + 1))
    echo "Installing ${missing[*]} (apt-get's output goes to $log)"
    if ! {
        echo "==== $(date -u '+%F %T') installing ${missing[*]}"
        "${sudo[@]}" apt-get update -qq &&
            "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -qq --no-install-recommends "${missing[@]}"
    } >>"$log" 2>&1 </dev/null; then
        echo "Installing ${missing[*]} failed. The end of $log:"
        tail -n "+$first" "$log" | tail -n 20
        return 1
    fi
} >&2

# build DIRECTORY TARGET [SANITIZERS]: optimised, unless there are sanitizers. What it says goes to stderr, and when
# there is nothing to build it says nothing: the lines that the glob check and Ninja print every time are left out.
build() {
    local type=Release
    [[ ${3-} ]] && type=
    need "${BUILD_PACKAGES[@]}"
    cmake -S . -B "$1" -G Ninja --log-level=WARNING -DCMAKE_BUILD_TYPE="$type" -DZEM_SANITIZE="${3-}" >/dev/null
    cmake --build "$1" --target "$2" |
        sed -u '/^\[[0-9]*\/[0-9]*\] Re-checking globbed directories\.\.\.$/d; /^ninja: no work to do\.$/d'
} >&2 </dev/null
