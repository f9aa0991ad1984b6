#pragma once

// What the tests ask of the system they run on, in one place: one file a platform
// (platform_posix.cpp, platform_windows.cpp).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

namespace proc {

// Resident size of this process now, in KiB (Windows: the working set).
qint64 residentKiB();

// Peak resident size of this process since it started or since resetPeakResident(), in KiB.
qint64 peakResidentKiB();

// Starts the peak resident size again from the size now (Linux 4.0 and later); false where
// that cannot be done (Windows keeps a process's peak working set from its start).
bool resetPeakResident();

// Bytes that the program holds on the heap now, in KiB (glibc: in use in every arena, and in
// blocks of their own; Windows: the C runtime's heap blocks in use); -1 elsewhere. Unlike the
// resident size, it does not count what the allocator keeps of freed memory for reuse.
qint64 heapInUseKiB();

} // namespace proc

namespace tcp {

// From the system's table of TCP connections over IPv4 (every socket of the tests is on
// 127.0.0.1), where the tests read it (Windows; elsewhere they read /proc): the endpoints
// (connections and listening sockets) that this process owns, and the connections to or from
// this local port still established, either end; -1 where the table cannot be read.
qsizetype ownedByThisProcess();
qsizetype establishedAt(quint16 port);

// Sockets this process holds open (connections and listening sockets): from /proc (Linux), or
// the TCP endpoints it owns (Windows). Other descriptors come and go on their own (a worker
// thread's event descriptor goes when the thread pool retires it), so they are not counted.
qsizetype openSockets();

} // namespace tcp

namespace screen {

// One of the ways the program writes to standard output.
using Write = std::function<void()>;

// What write() shows while standard output is a terminal: a pseudo-terminal in raw mode, which
// hands back the characters as written (POSIX), or a console of the test's own, read from its
// screen buffer line by line without the blanks that fill each line (Windows).
QString shownOnTerminal(const Write &write);
// text as a terminal shows it: a console turns each tab into the spaces up to the next multiple
// of eight columns; a terminal in raw mode keeps it.
QString asShown(const QString &text);
// What write() writes into a pipe that is standard output. Nothing else writes meanwhile: the
// test's own output waits in its buffer.
QByteArray writtenIntoPipe(const Write &write);

} // namespace screen

namespace testPlatform {

// Whether the tests draw offscreen, without a platform theme, so that no display is needed
// (Linux), rather than on the desktop's own platform, the one users get (Windows, under Wine on
// its X display).
bool drawsOffscreen();

// Whether a library whose file is named fileName is mapped into this process.
bool libraryMapped(const QString &fileName);

// A named pipe that nobody writes to, which a reader would wait on for ever: name in folder (a
// FIFO), or on Windows in the pipes' own namespace (\\.\pipe\), with instances server ends
// that stay open for the test's run, one for each open of it. Its path; the test fails when it
// cannot be made.
QString makeNamedPipe(const QString &folder, const QString &name, int instances = 1);

// The system's own words for a file that is not there ("No such file or directory", or the
// Windows edition's).
QString missingFileText();

// Devices that a path can name, which are not regular files ("/dev/null"; "NUL" and "CON", which
// Windows gives by name in any folder).
QStringList deviceNames();

// Why a file's name cannot come to name a named pipe here (Windows keeps pipes apart from files,
// in \\.\pipe\); empty where it can, by exchangeNames().
QString whyNoPipeInAFilesPlace();
// Swaps the names a and b in one step, each then naming what the other did; false if it could not.
bool exchangeNames(const QString &a, const QString &b);

// Whether the file dialog is the system's own chooser, a window outside Qt (Windows), rather than
// Qt's widgets.
bool nativeFileDialog();
// Answers the system's own chooser titled title, if one is up: path typed into its file-name
// field and OK, or Cancel for an empty path. False while there is no such window (always where
// the dialog is Qt's).
bool answerNativeChooser(const QString &title, const QString &path);

// Why this test cannot make a file that its reader may not read (root reads every file; Windows
// guards files with access lists, and Qt's setPermissions only marks one read-only); empty
// where it can.
QString whyNoUnreadableFile();

// Runs run with standard input's descriptor closed, as a program started with it closed has
// it, and then gives it back: a file opened meanwhile gets that descriptor, 0.
void withStandardInputClosed(const std::function<void()> &run);

// How a test executable ends once its tests have run, with their status: on Windows as the
// program itself ends (runtime::exitProcess: without the libraries' detach code, which a thread of
// Qt's pool that ExitProcess stopped inside its own end could keep waiting for ever), and then
// it does not return; elsewhere it returns status for main to return.
int testsEnded(int status);

} // namespace testPlatform
