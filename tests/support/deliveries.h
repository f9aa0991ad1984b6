#pragma once

#include "toolkit/stream.h"

#include <QTest>

// Deliveries of all streams run in the order they were scheduled: once a value added now to a
// fresh stream has arrived, whatever was scheduled before it has run (deliveries, builds, queued
// back requests). What those scheduled in turn takes a second wait.
inline bool earlierDeliveriesRan()
{
    toolkit::StreamController<int> marker;
    bool arrived = false;
    const toolkit::Subscription subscription = marker.stream().listen([&](int) { arrived = true; });
    marker.add(0);
    return QTest::qWaitFor([&] { return arrived; });
}
