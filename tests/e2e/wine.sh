# shellcheck shell=sh
# Sourced by the wine scripts: the wine and wineserver they run, those on
# PATH or the runners a build names in their place (ZOBAL_WINE and
# ZOBAL_WINESERVER: scripts/wine-arm64 and scripts/wineserver-arm64 for
# Windows on Arm), and the GOARCH of the Windows programs they build.
wine=${ZOBAL_WINE:-wine}
wineserver=${ZOBAL_WINESERVER:-wineserver}

# arm64 for a zobal.exe $1 for arm64 (machine 0xAA64), as wine for
# arm64 runs no x86 program; amd64 for the x86 ones, the 32-bit one too, as
# on 64-bit Windows. Needs pe_machine from output_kinds.sh.
windows_goarch() {
  if [ "$(pe_machine "$1")" -eq 43620 ]; then
    echo arm64
  else
    echo amd64
  fi
}
