# shellcheck shell=bash
# What the scripts share. Sourcing it moves to the top of the tree.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

BUILD_PACKAGES=(binutils cmake g++ libgmock-dev libgtest-dev liblog4cxx-dev libsnmp-dev libxml2-dev ninja-build nlohmann-json3-dev
    sblim-wbemcli)

# need PACKAGE...: installs those that are missing.
need() {
    local package missing=() sudo=()
    for package; do
        [[ $(dpkg-query -Wf '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    ((EUID == 0)) || sudo=(sudo)
    echo "Installing ${missing[*]}"
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -qq --no-install-recommends "${missing[@]}"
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
