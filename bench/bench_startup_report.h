#pragma once

// What the start-up programs do at their first painted frame: print their resident size and
// quit. The benchmark's clock stops when it reads that line.

#include "support/proc_status.h"
#include "toolkit/first_frame.h"

#include <QCoreApplication>

#include <cstdio>

namespace bench {

// Once the application object is made.
inline void reportAtFirstFrame()
{
    new toolkit::FirstFrame(
        [] {
            std::printf("frame %lld\n", proc::residentKiB());
            std::fflush(stdout);
            QCoreApplication::quit();
        },
        nullptr, QCoreApplication::instance());
}

} // namespace bench
