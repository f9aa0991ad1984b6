# Sourced by the Windows build scripts. fresh BUILD_FOLDER prints --fresh when the folder was
# configured with another toolchain than KORVADEL_WINDOWS_PREFIX (its cache keeps that one's
# paths, which a new prefix would not replace), so that CMake configures it anew.
fresh() {
    if [ -f "$1/CMakeCache.txt" ] &&
        ! grep -qF "Qt6_DIR:PATH=$KORVADEL_WINDOWS_PREFIX/" "$1/CMakeCache.txt"; then
        echo --fresh
    fi
}
