#pragma once

// What reaches standard error besides the program's own lines: what libraries write there
// themselves through the C library's stream, and Qt's own messages. One line each, with the
// characters that would control a terminal made visible; the PNG library's complaints about a
// picture it cannot read ("libpng error: Read Error") are left out, since the preview then shows
// no picture, which says as much (and Qt keeps that library's warnings to itself too:
// qt.gui.imageio, info). Called once, first thing in main, before anything may start a thread.
//
// On Windows, MinGW's C library keeps its stream where it cannot be replaced: what a library
// writes there itself goes out as written (docs/windows.md); Qt's messages are kept in check there
// too.
void routeLibraryOutput();
