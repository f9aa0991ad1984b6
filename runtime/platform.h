#pragma once

// What the program asks of the system it runs on, in one place: the rest of it never asks which
// system that is. One file a platform: platform_posix.cpp (Linux), platform_windows.cpp.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstddef>
#include <optional>

namespace runtime {

// Standard output: whether it is a terminal (a Windows console too), and one line written to
// it as text, line break included: UTF-8 bytes, or UTF-16 to a console, which shows it as it is
// whatever its code page.
bool outputIsTerminal();
void writeTerminalLine(const QString &line);
// Bytes written to standard output as they are (no CR put before a LF), and flushed.
void writeOutput(QByteArrayView bytes);

// Standard error: one line written to it, line break included, past the C library's stream:
// UTF-8 bytes, or UTF-16 to a console.
void writeErrorLine(const QString &line);

// What libraries write to standard error themselves, through the C library's stream (the PNG
// library does, of a picture it cannot read; Qt's own messages go there too), is handed to
// diversion's take instead, a line at a time without its line break, where the C library lets
// that stream be replaced (glibc); elsewhere it goes out as it is. Called once, first thing. The
// diversion is the stream's state (what came after the last line break): the caller keeps it for
// as long as the process, which the stream serves to its end.
struct LibraryErrorDiversion
{
    void (*take)(QByteArrayView line);
    QByteArray pending;
};
void divertLibraryErrors(LibraryErrorDiversion *diversion);

// A regular file opened for reading: a descriptor of the C runtime's, which the caller owns, and
// the file's size; or, with no descriptor, why it was not opened (the system's text, or what
// the path is instead of a regular file). Anything but a regular file is refused without
// blocking.
struct OpenedFile
{
    int descriptor = -1;
    qint64 size = 0;
    QString failure;
};
OpenedFile openRegularFile(const QString &path);
void closeDescriptor(int descriptor);

// Writes zeros that the compiler may not leave out as stores nobody reads.
void secureZero(void *data, std::size_t size);

// Has the system supply the memory of [begin, begin + size), which the caller is about to write
// whole for the first time, before it is written. A picture's text and form body span tens of
// thousands of pages, each otherwise supplied by a page fault at its first write: the slowest
// part of making them, and by far under a hypervisor. The pages come in one call, and as large
// pages (2 MiB: Linux's transparent huge pages, where they are allowed on request) where the
// range covers them whole, so that no memory becomes resident that the caller does not write.
// A hint, taken on Linux only: elsewhere the pages come at their first writes.
void supplyPages(char *begin, std::size_t size);

// Bytes written to a socket and not yet acknowledged by the other side, where the system tells
// (Linux); nothing elsewhere.
std::optional<quint64> unsentBytes(qintptr socket);

// Whether the system keeps trusted certificates in a store of its own that the TLS library must
// be told to read (Windows'), rather than in files.
bool certificatesInSystemStore();

// Whether the system holds an OpenSSL configuration for its programs (a Linux distribution's
// openssl.cnf, in OpenSSL's compiled-in folder); not where OpenSSL comes with the program and
// that folder is none of its own (Windows).
bool systemConfiguresOpenSsl();

// Ends the process at once with status: no static destructor and no handler at exit runs, and no
// thread is waited for (standard output is flushed first).
[[noreturn]] void endProcessNow(int status);

// Ends the process with status as a program ends: its handlers at exit and static destructors
// run, and its streams are flushed. On Windows the libraries' detach code is then left out, and
// the system ends the process as endProcessNow() does: ExitProcess stops every other thread
// before that code runs, and a thread stopped inside its own end (one of those that the
// application object's teardown has just let go, Qt's pool's) may hold a lock that the code
// takes, so that the process would never end.
[[noreturn]] void exitProcess(int status);

// Libraries loaded by name from now on (a module's imports, a plugin's, whatever a library
// loads itself) come only from the program's folder and the system's, never from the current
// folder or one on PATH (Windows); Qt's plugins from the program's folder alone. Elsewhere the
// loader's rules stand. Called first thing in main().
void loadLibrariesOnlyFromInstall();

} // namespace runtime
